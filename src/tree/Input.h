// Character input under every reader: put-back, blank and bracket-comment
// skipping, comment reporting, names, numbers and line/column positions.
#pragma once

#include <cstddef>
#include <deque>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

// Receiver of the comments that Input::nextAnyChar skips.
class InputCommentCallbackBase {
public:
    virtual void commentFound(std::string& comment) = 0;

protected:
    ~InputCommentCallbackBase() = default;
};

class Input {
public:
    // Reads stream, counting its first byte as at line and column.  An input
    // that starts at line 1, column 1 starts a whole text: a UTF-8 byte-order
    // mark (EF BB BF) there is not part of it and takes no column.  A part
    // of a text that starts elsewhere keeps those bytes.
    Input(std::istream* stream, int line, int column);
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // Next raw character; false at the end of the input.
    bool nextChar(char& c);
    // Every raw character left, as nextChar would give them one by one (the
    // positions after them too), read as readWholeStream reads.
    std::string takeRest();
    // Next character that is neither a blank nor part of a bracket comment.
    bool nextAnyChar(char& c);
    // One bracket comment (brackets included) if the next non-blank character
    // opens one, else the empty string (the character stays unread).
    std::string getComment();
    // A quoted name, or an unquoted run of characters other than blanks, the
    // delimiters ( ) [ ] , : ; and quotes (blanks and comments between its
    // parts are skipped and the parts joined).
    std::string getName();
    // A number (optionally quoted, optionally with an exponent); ends the
    // process with "cannot read numeric value at ..." when none can be read.
    double readNumber();

    std::string getPos() const;
    std::string getLastPos() const;
    // Line and column of the character read last.
    int lastLineNumber() const { return lastLine; }
    int lastColumnNumber() const { return lastColumn; }

    // Names read by getName whose unquoted parts stood apart (blanks or
    // comments between them), and the first of them with its position.
    int joinedNames = 0;
    std::string firstJoinedName;
    std::string firstJoinedPos;

    void pushBack(char c) { lookahead.push_back(c); }
    void setCommentCallback(InputCommentCallbackBase* callback) {
        commentCallback = callback;
        commentCallbackActive = callback != nullptr;
    }

    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
    // True when c may stand in an unquoted name.
    static bool isNameChar(char c) {
        switch (c) {
            case ' ': case '\t': case '\n': case '\r': case '\f':
            case '(': case ')': case '[': case ']': case ',': case ':': case ';':
            case '\'': case '"':
                return false;
            default:
                return true;
        }
    }

    // The position of the last "[" that getComment took from the stream.
    int commentLine() const { return lastCommentLine; }
    int commentColumn() const { return lastCommentColumn; }

private:
    bool take(char& c);
    int rawByte();

    std::istream* stream;
    int lastLine;
    int line;
    int lastColumn;
    int column;
    std::deque<char> lookahead;
    bool skipComments = true;
    InputCommentCallbackBase* commentCallback = nullptr;
    bool commentCallbackActive = false;
    bool atStart;          // no byte taken yet from a stream that starts a whole text
    int pendingByte = -1;  // a byte taken while looking for a byte-order mark
    int lastCommentLine = 0;
    int lastCommentColumn = 0;
};

// Whether a text starts with a UTF-8 byte-order mark (EF BB BF), which some
// editors write in front of a file: no part of its first line.
inline bool startsWithByteOrderMark(std::string_view text) { return text.substr(0, 3) == "\xEF\xBB\xBF"; }

// Every byte of a stream from where it stands, without a byte-order mark in
// front (read in blocks, with room for them all made first when the stream's
// size is known): the reader of every whole file.  A read error ends the process with
// "cannot read " + what + ": " and the reason.
std::string readWholeStream(std::istream& in, const std::string& what);

// A character for an error message: itself when printable, else
// "unexpected byte 0x" and its code in hexadecimal.
std::string describeChar(char c);

// One statement of a tree text as the readers take it: from the byte after
// the previous ";" (or the start) through its own ";", the last statement
// the rest after the last ";" (possibly empty); line and column of its first
// byte as an Input reading the whole text from line 1, column 1 counts them.
struct TextStatement {
    std::size_t begin = 0, end = 0;
    int line = 1, column = 1;
};

// The statements of text in order.  A ";" inside a bracket comment or a
// quoted name ends none (as the readers skip comments and read quoted names
// up to the next quote of either kind).
std::vector<TextStatement> splitStatements(std::string_view text);

// An Input over text from the start of a statement to `end` (the statement's
// own end unless given), its lines and columns counted as in the whole text;
// the text is read in place and must outlive it.
class StatementInput {
public:
    StatementInput(std::string_view text, const TextStatement& st, std::size_t end = std::string_view::npos);
    Input& input() { return in; }

private:
    // The bytes of a text in memory as a stream buffer.
    struct TextBuffer : std::streambuf {
        explicit TextBuffer(std::string_view text) {
            char* begin = const_cast<char*>(text.data());
            setg(begin, begin, begin + text.size());
        }
    };
    TextBuffer buffer;
    std::istream stream;
    Input in;
};
