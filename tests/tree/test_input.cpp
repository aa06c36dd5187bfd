// Character input: positions, put-back, blanks, bracket comments, names and
// numbers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ios>
#include <istream>
#include <sstream>
#include <streambuf>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "support/TestUtil.h"
#include "support/TreeFixtures.h"
#include "tree/Globals.h"
#include "tree/Input.h"

namespace {

using fixtures::rx;

struct Recorder : InputCommentCallbackBase {
    std::vector<std::string> comments;
    void commentFound(std::string& comment) override { comments.push_back(comment); }
};

// The characters left in an input, read raw.
std::string rest(Input& in) {
    std::string out;
    char c;
    while (in.nextChar(c)) out += c;
    return out;
}

// ---------------------------------------------------------------- positions

// takeRest gives what nextChar would one by one, and leaves the same
// positions: byte-order marks whole and partial, characters put back, line
// ends, texts longer than one block of the bulk read, an empty rest.
TEST(InputTakeRest, SameCharactersAndPositionsAsNextChar) {
    const std::string longText = std::string(70000, 'x') + "\n" + std::string(70000, 'y') + "\nz";
    const struct {
        const char* name;
        std::string text;
        int readFirst;       // characters taken with nextChar first
        std::string pushed;  // then put back
    } cases[] = {
        {"plain", "(a,b);\n(c,d);", 0, ""},
        {"byte-order mark", "\xEF\xBB\xBF(a,b);", 0, ""},
        {"lone mark byte", "\xEF(a,b);", 0, ""},
        {"two mark bytes", "\xEF\xBBx", 0, ""},
        {"after some reading, with put-back", "ab\ncd\nef", 4, "qr"},
        {"longer than a block", longText, 3, ""},
        {"nothing left", "ab", 2, ""},
        {"empty", "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextInput one(c.text), bulk(c.text);
        char ch;
        for (int k = 0; k < c.readFirst; ++k) {
            ASSERT_TRUE(one.input.nextChar(ch));
            ASSERT_TRUE(bulk.input.nextChar(ch));
        }
        for (char p : c.pushed) {
            one.input.pushBack(p);
            bulk.input.pushBack(p);
        }
        EXPECT_EQ(bulk.input.takeRest(), rest(one.input));
        EXPECT_EQ(bulk.input.getPos(), one.input.getPos());
        EXPECT_EQ(bulk.input.getLastPos(), one.input.getLastPos());
        EXPECT_FALSE(bulk.input.nextChar(ch));
    }
}

TEST(InputPosition, LineAndColumnOfNextAndLastCharacter) {
    TextInput t("ab\ncd");
    Input& in = t.input;
    EXPECT_EQ(in.getPos(), "line 1 column 1");
    EXPECT_EQ(in.getLastPos(), "line 1 column 1");
    char c;
    const std::vector<std::pair<std::string, std::string>> after = {
        {"line 1 column 2", "line 1 column 1"},  // a
        {"line 1 column 3", "line 1 column 2"},  // b
        {"line 2 column 1", "line 1 column 3"},  // newline
        {"line 2 column 2", "line 2 column 1"},  // c
        {"line 2 column 3", "line 2 column 2"},  // d
    };
    for (const auto& [pos, lastPos] : after) {
        ASSERT_TRUE(in.nextChar(c));
        EXPECT_EQ(in.getPos(), pos) << "after '" << c << "'";
        EXPECT_EQ(in.getLastPos(), lastPos) << "after '" << c << "'";
    }
    EXPECT_FALSE(in.nextChar(c));
    EXPECT_EQ(in.getPos(), "line 2 column 3");  // the end does not move the position
}

TEST(InputPosition, StartsAtTheGivenLineAndColumn) {
    std::istringstream s("x");
    Input in(&s, 7, 4);
    EXPECT_EQ(in.getPos(), "line 7 column 4");
    char c;
    ASSERT_TRUE(in.nextChar(c));
    EXPECT_EQ(in.getPos(), "line 7 column 5");
    EXPECT_EQ(in.getLastPos(), "line 7 column 4");
}

// A stream whose reads fail after its first failAt bytes, with an error
// as a file's read gives; seekable or not, so that takeRest reads it in
// blocks only or makes room for its known size first.
class FailingBuffer : public std::streambuf {
public:
    FailingBuffer(std::string text_, std::size_t failAt_, bool seekable_)
        : text(std::move(text_)), failAt(failAt_), seekable(seekable_) {}

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        if (!seekable) return pos_type(off_type(-1));
        const std::size_t base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? at : text.size();
        at = base + static_cast<std::size_t>(off);
        return pos_type(static_cast<off_type>(at));
    }
    pos_type seekpos(pos_type p, std::ios_base::openmode mode) override {
        return seekoff(off_type(p), std::ios_base::beg, mode);
    }
    std::streamsize xsgetn(char* s, std::streamsize n) override {
        std::streamsize got = 0;
        while (got < n && at < text.size()) {
            if (at == failAt) fail();
            s[got++] = text[at++];
        }
        return got;
    }
    int_type underflow() override { fail(); }

private:
    [[noreturn]] static void fail() {
        throw std::ios_base::failure("read", std::error_code(EIO, std::generic_category()));
    }
    std::string text;
    std::size_t failAt, at = 0;
    bool seekable;
};

// A read that fails is told at the position after the blocks read before
// it, whether the stream's size is known or not.
TEST(InputTakeRestDeathTest, AReadErrorIsToldAfterTheBlocksReadBeforeIt) {
    // One whole block of the bulk read (65,536 bytes), then a failing one.
    const std::string text = "ab\n" + std::string(65533, 'x') + std::string(100, 'y');
    for (const bool seekable : {false, true}) {
        SCOPED_TRACE(seekable ? "seekable" : "not seekable");
        EXPECT_EXIT(
            exitOnError([&] {
                FailingBuffer buf(text, 65536 + 3, seekable);
                std::istream stream(&buf);
                Input in(&stream, 1, 1);
                in.takeRest();
                std::exit(0);
            }),
            ::testing::ExitedWithCode(1),
            "^ERROR: " + rx("cannot read the input at line 2 column 65534: ") + ".*\n$");
    }
}

// A byte-order mark is skipped in front of a whole text (an input from line
// 1, column 1) only: a part of a text that starts with those bytes elsewhere
// keeps them, whether read by byte or taken whole, on its own or as one
// statement of a text.
TEST(InputByteOrderMark, SkippedOnlyInFrontOfTheWholeText) {
    const std::string mark = "\xEF\xBB\xBF";
    const struct {
        const char* name;
        int line, column;
        std::string expected;
    } cases[] = {
        {"whole text", 1, 1, "(a);"},
        {"later on the first line", 1, 8, mark + "(a);"},
        {"at the start of a later line", 3, 1, mark + "(a);"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream byByte(mark + "(a);"), whole(mark + "(a);");
        Input one(&byByte, c.line, c.column), bulk(&whole, c.line, c.column);
        EXPECT_EQ(rest(one), c.expected);
        EXPECT_EQ(bulk.takeRest(), c.expected);
        EXPECT_EQ(bulk.getPos(), one.getPos());
    }
    const std::string text = mark + "(a);" + mark + "(b);\n" + mark + "(c);";
    const std::vector<TextStatement> statements = splitStatements(text);
    ASSERT_EQ(statements.size(), 4u);
    const std::string expected[] = {"(a);", mark + "(b);", "\n" + mark + "(c);", ""};
    for (std::size_t k = 0; k < statements.size(); ++k) {
        SCOPED_TRACE(k);
        StatementInput statement(text, statements[k]);
        EXPECT_EQ(rest(statement.input()), expected[k]);
    }
    // From a statement to the end of the text.
    StatementInput toEnd(text, statements[1], text.size());
    EXPECT_EQ(toEnd.input().takeRest(), mark + "(b);\n" + mark + "(c);");
}

TEST(InputPosition, PushedBackCharactersAreReadLastInFirstOutWithoutMovingThePosition) {
    TextInput t("abc");
    Input& in = t.input;
    char c;
    ASSERT_TRUE(in.nextChar(c));
    ASSERT_TRUE(in.nextChar(c));
    in.pushBack('x');
    in.pushBack('y');
    EXPECT_EQ(in.getPos(), "line 1 column 3");
    ASSERT_TRUE(in.nextChar(c));
    EXPECT_EQ(c, 'y');
    ASSERT_TRUE(in.nextChar(c));
    EXPECT_EQ(c, 'x');
    EXPECT_EQ(in.getPos(), "line 1 column 3");
    EXPECT_EQ(in.getLastPos(), "line 1 column 2");
    EXPECT_EQ(rest(in), "c");
}

TEST(InputPosition, WindowsLineEndsCountTheCarriageReturnAsAColumnAndSkipIt) {
    {
        TextInput t("a\r\nb");
        char c;
        ASSERT_TRUE(t.input.nextChar(c));
        ASSERT_TRUE(t.input.nextChar(c));
        EXPECT_EQ(c, '\r');
        EXPECT_EQ(t.input.getPos(), "line 1 column 3");
        ASSERT_TRUE(t.input.nextChar(c));
        EXPECT_EQ(t.input.getPos(), "line 2 column 1");
    }
    {
        TextInput t("a\r\nb\r\n");
        char c;
        ASSERT_TRUE(t.input.nextAnyChar(c));
        EXPECT_EQ(c, 'a');
        ASSERT_TRUE(t.input.nextAnyChar(c));
        EXPECT_EQ(c, 'b');
        EXPECT_EQ(t.input.getLastPos(), "line 2 column 1");
        EXPECT_FALSE(t.input.nextAnyChar(c));
    }
}

// ---------------------------------------------------------------- blanks and comments

TEST(InputBlanks, SpaceTabNewlineCarriageReturnAndFormFeedAreSkippedButNotVerticalTab) {
    TextInput t(" \t\n\r\fx\v");
    char c;
    ASSERT_TRUE(t.input.nextAnyChar(c));
    EXPECT_EQ(c, 'x');
    ASSERT_TRUE(t.input.nextAnyChar(c));
    EXPECT_EQ(c, '\v');
    EXPECT_FALSE(t.input.nextAnyChar(c));
}

TEST(InputBlanks, EmptyInput) {
    TextInput t("");
    char c;
    EXPECT_FALSE(t.input.nextChar(c));
    EXPECT_FALSE(t.input.nextAnyChar(c));
    EXPECT_EQ(t.input.getName(), "");
    EXPECT_EQ(t.input.getComment(), "");
}

TEST(InputComments, SkippedCommentsGoToTheReceiver) {
    struct Case {
        std::string text;
        std::string returned;  // characters returned by nextAnyChar until the end
        std::vector<std::string> reported;
    };
    const std::vector<Case> cases = {
        {"[a] x", "x", {"[a]"}},
        {"x[a]y", "xy", {"[a]"}},
        {"[a\nb]\n x", "x", {"[a\nb]"}},
        {"[[a]x", "x", {"[[a]"}},  // an opening bracket inside a comment is text
        {"[a]", "", {}},           // nothing follows: not reported
        {"[abc", "", {}},          // runs to the end: consumed, not reported
        {"x [a] ", "x", {"[a]"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        TextInput t(k.text);
        Recorder r;
        t.input.setCommentCallback(&r);
        std::string got;
        char c;
        while (t.input.nextAnyChar(c)) got += c;
        EXPECT_EQ(got, k.returned);
        EXPECT_EQ(r.comments, k.reported);
    }
}

TEST(InputComments, AdjacentCommentsAreSkippedTogether) {
    TextInput t("[a][b]x");
    Recorder r;
    t.input.setCommentCallback(&r);
    char c;
    ASSERT_TRUE(t.input.nextAnyChar(c));
    EXPECT_EQ(c, 'x');
    EXPECT_EQ(r.comments, (std::vector<std::string>{"[a]", "[b]"}));
}

TEST(InputComments, NoReceiverOrRemovedReceiverStillSkips) {
    TextInput t("[a]x[b]y");
    Recorder r;
    char c;
    ASSERT_TRUE(t.input.nextAnyChar(c));
    EXPECT_EQ(c, 'x');
    t.input.setCommentCallback(&r);
    t.input.setCommentCallback(nullptr);
    ASSERT_TRUE(t.input.nextAnyChar(c));
    EXPECT_EQ(c, 'y');
    EXPECT_TRUE(r.comments.empty());
}

TEST(InputComments, NextCharDoesNotSkipComments) {
    TextInput t("[a]");
    EXPECT_EQ(rest(t.input), "[a]");
}

TEST(InputGetComment, Cases) {
    struct Case {
        std::string text;
        std::string comment;
        std::string left;
    };
    const std::vector<Case> cases = {
        {"  [&U] (a", "[&U]", " (a"},
        {"(a", "", "(a"},
        {"  (a", "", "(a"},
        {"[abc", "[abc]", ""},  // closing bracket added at the end of the input
        {"[a[b]c", "[a[b]", "c"},
        {"[]x", "[]", "x"},
        {"", "", ""},
        {"   ", "", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        TextInput t(k.text);
        Recorder r;
        t.input.setCommentCallback(&r);
        EXPECT_EQ(t.input.getComment(), k.comment);
        EXPECT_TRUE(r.comments.empty()) << "getComment must not report to the receiver";
        EXPECT_EQ(rest(t.input), k.left);
    }
}

TEST(InputGetComment, CommentSkippingIsOnAgainAfterwards) {
    TextInput t("[x] [y]z");
    Recorder r;
    t.input.setCommentCallback(&r);
    EXPECT_EQ(t.input.getComment(), "[x]");
    char c;
    ASSERT_TRUE(t.input.nextAnyChar(c));
    EXPECT_EQ(c, 'z');
    EXPECT_EQ(r.comments, std::vector<std::string>{"[y]"});
}

// ---------------------------------------------------------------- names

TEST(InputGetName, Cases) {
    struct Case {
        std::string text;
        std::string name;
        std::string left;  // raw characters left, put-back ones first
    };
    const std::vector<Case> cases = {
        {"'a b'", "a b", ""},
        {"a b", "ab", ""},
        {"Homo  sapiens\n,", "Homosapiens", ","},
        {"A1_x,B", "A1_x", ",B"},
        {":1", "", ":1"},
        {")", "", ")"},
        {"", "", ""},
        {"  x  ,", "x", ","},
        {"'a [b] c',", "a [b] c", ","},  // quoted: raw, no comment handling
        {"\"x'y", "x", "y"},             // either quote closes
        {"'x\"y", "x", "y"},
        {"''x", "", "x"},
        {"'open", "open", ""},
        {"ab'cd'", "ab", "'cd'"},
        {"a(b", "a", "(b"},
        {"a]b", "a", "]b"},
        {"a;", "a", ";"},
        {"a\tb\r\nc)", "abc", ")"},
        {"ENSP00000354587.2,", "ENSP00000354587.2", ","},
        {"Carubv10011502m|PACid_20892999)", "Carubv10011502m|PACid_20892999", ")"},
        {"sp-1:0.5", "sp-1", ":0.5"},
        {"99.3/100)", "99.3/100", ")"},
        {"+1e-5#x;", "+1e-5#x", ";"},
        {"\v\x01\xe9", "\v\x01\xe9", ""},  // any other byte is a name character
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        TextInput t(k.text);
        EXPECT_EQ(t.input.getName(), k.name);
        EXPECT_EQ(rest(t.input), k.left);
    }
}

TEST(InputGetName, CommentsInsideAnUnquotedNameAreReportedAndLeftOut) {
    TextInput t("a[c]b[d] c,");
    Recorder r;
    t.input.setCommentCallback(&r);
    EXPECT_EQ(t.input.getName(), "abc");
    EXPECT_EQ(r.comments, (std::vector<std::string>{"[c]", "[d]"}));
    EXPECT_EQ(rest(t.input), ",");
}

TEST(InputGetName, NameCharactersAreAllButBlanksDelimitersAndQuotes) {
    const std::string notInNames = " \t\n\r\f()[],:;'\"";
    for (int i = -128; i < 128; ++i) {
        const char c = static_cast<char>(i);
        EXPECT_EQ(Input::isNameChar(c), notInNames.find(c) == std::string::npos) << "char code " << i;
    }
}

// ---------------------------------------------------------------- numbers

TEST(InputReadNumber, Accepted) {
    struct Case {
        std::string text;
        double value;
        std::string left;
    };
    const std::vector<Case> cases = {
        {"0.5", 0.5, ""},
        {"-3", -3, ""},
        {"+2.", 2, ""},
        {".25", 0.25, ""},
        {"'1e-5'", 1e-5, ""},
        {"\"1.5'x", 1.5, "x"},
        {"'  2.5\t'", 2.5, ""},
        {"  \n 7,", 7, ","},
        {"[c]8)", 8, ")"},
        {"1e-06", 1e-06, ""},
        {"3.39718e-06,", 3.39718e-06, ","},
        {"1E3", 1000, ""},
        {"2e+2)", 200, ")"},
        {"2e-3;", 0.002, ";"},
        {"1e5.5", 1e5, ".5"},
        // Not an exponent: the letter and what followed it stay in the input.
        {"1e", 1, "e"},
        {"1e+", 1, "e+"},
        {"1e,", 1, "e,"},
        {"1e+)", 1, "e+)"},
        {"1E-x", 1, "E-x"},
        {"4 5", 4, " 5"},
        {"6[c]", 6, "[c]"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        TextInput t(k.text);
        EXPECT_DOUBLE_EQ(t.input.readNumber(), k.value);
        EXPECT_EQ(rest(t.input), k.left);
    }
}

// Plain decimal numbers convert directly, the rest through a stream: every
// value must be bit for bit the stream's conversion of the same text.
TEST(InputReadNumber, ValuesAreTheStreamConversionsBitForBit) {
    const std::vector<std::string> texts = {
        "0.1", "-0", "-0.0", "1.", "-.5", "007", "123456789012345678901234567890",
        "9007199254740993",          // 2^53 + 1: halfway, rounds to even
        "2.2250738585072011e-308",   // just below the smallest normal
        "4.9406564584124654e-324",   // the smallest subnormal
        "1e-400",                    // underflows to zero: the stream takes it
        "1.7976931348623157e308", "0.30000000000000004441", "+0.1", "'  -2.5e-3 '",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        std::string plain = text;
        std::erase(plain, '\'');
        std::istringstream stream(plain);
        double expected = 0;
        ASSERT_TRUE(stream >> expected);
        TextInput t(text);
        const double value = t.input.readNumber();
        EXPECT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << value << " against " << expected;
    }
}

TEST(InputReadNumber, ExponentCharactersMovePositionLikeAnyOther) {
    TextInput t("1e-5,");
    t.input.readNumber();
    EXPECT_EQ(t.input.getPos(), "line 1 column 6");  // the comma was taken and put back
    char c;
    ASSERT_TRUE(t.input.nextAnyChar(c));
    EXPECT_EQ(c, ',');
}

TEST(InputReadNumberDeathTest, RejectedWithThePosition) {
    struct Case {
        std::string text;
        std::string pos;
    };
    const std::vector<Case> cases = {
        {"", "line 1 column 1"},
        {"-", "line 1 column 2"},
        {"1.2.3", "line 1 column 6"},
        {"--5", "line 1 column 4"},
        {"x", "line 1 column 2"},
        {"e5", "line 1 column 2"},
        {"''", "line 1 column 3"},
        {"'1 2'", "line 1 column 6"},
        {"'1x'", "line 1 column 5"},
        {"\n  -.", "line 2 column 5"},
        {"1e400", "line 1 column 6"},
        {"-1e400", "line 1 column 7"},
        {"'inf'", "line 1 column 6"},
        {"'nan'", "line 1 column 6"},
        {"'0x10'", "line 1 column 7"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        EXPECT_EXIT(
            exitOnError([&] {
                TextInput t(k.text);
                t.input.readNumber();
                std::exit(0);
            }),
            ::testing::ExitedWithCode(1), "^ERROR: " + rx("cannot read numeric value at " + k.pos) + "\n$");
    }
}

// ---------------------------------------------------------------- globals used by names

TEST(LegalNameChars, PredicateMatchesTheCharacterList) {
    for (int i = -128; i < 128; ++i) {
        const char c = static_cast<char>(i);
        EXPECT_EQ(isLegalNameChar(c), legalChars4Name.find(c) != std::string::npos) << "char code " << i;
    }
    EXPECT_EQ(legalChars4Name.size(), 26u + 26u + 10u + 1u);
}

}  // namespace

namespace {

// ---------------------------------------------------------------- statements

// The statements of a text, each with its line and column, which are those
// an Input reading the whole text gives its first byte.
TEST(TextStatements, SplitAtEverySemicolonOutsideCommentsAndQuotes) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> statements;  // the last: the rest after the last ";"
    };
    const Case cases[] = {
        {"two trees", "(a,b);(c,d);", {"(a,b);", "(c,d);", ""}},
        {"blanks and a rest", "(a,b);\n\n  (c,d);x\n", {"(a,b);", "\n\n  (c,d);", "x\n"}},
        {"comments hold a semicolon", "[x;y](a,b);\n(c,d)[;];", {"[x;y](a,b);", "\n(c,d)[;];", ""}},
        {"quoted names hold a semicolon", "('a;b',c);(\"x;[\",y);", {"('a;b',c);", "(\"x;[\",y);", ""}},
        {"either quote closes", "('a\"b;c',d);", {"('a\"b;", "c',d);"}},
        {"an open comment to the end", "(a,b)[;(c,d);", {"(a,b)[;(c,d);"}},
        {"byte-order mark in front", "\xEF\xBB\xBF(a,b);\n(c,d);", {"\xEF\xBB\xBF(a,b);", "\n(c,d);", ""}},
        {"empty text", "", {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<TextStatement> got = splitStatements(c.text);
        ASSERT_EQ(got.size(), c.statements.size());
        std::size_t expectedBegin = 0;
        for (std::size_t k = 0; k < got.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(got[k].begin, expectedBegin);
            EXPECT_EQ(c.text.substr(got[k].begin, got[k].end - got[k].begin), c.statements[k]);
            expectedBegin = got[k].end;
            if (got[k].begin >= c.text.size() || (k == 0 && c.text[0] == '\xEF')) continue;
            // The position of the statement's first byte as Input reads it.
            std::istringstream stream(c.text);
            Input in(&stream, 1, 1);
            char ch;
            const std::size_t skipped = c.text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
            for (std::size_t i = skipped; i <= got[k].begin; ++i) ASSERT_TRUE(in.nextChar(ch));
            EXPECT_EQ(got[k].line, in.lastLineNumber());
            EXPECT_EQ(got[k].column, in.lastColumnNumber());
        }
    }
}

}  // namespace
