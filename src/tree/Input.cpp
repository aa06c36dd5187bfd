#include "tree/Input.h"

#include <charconv>
#include <cstdio>
#include <system_error>
#include <ios>
#include <sstream>
#include <string_view>

#include "tree/Globals.h"

Input::Input(std::istream* s, int startLine, int startColumn)
    : stream(s),
      lastLine(startLine),
      line(startLine),
      lastColumn(startColumn),
      column(startColumn),
      atStart(startLine == 1 && startColumn == 1) {}

namespace {

// Appends every byte left in buf to text, in blocks; when the buffer can tell
// how many are left, the room for them all is made first.  A read error of
// the buffer passes on, with text holding the blocks read before it.
void appendRest(std::streambuf& buf, std::string& text) {
    constexpr std::size_t block = std::size_t{1} << 16;
    using Pos = std::streambuf::pos_type;
    const Pos start = buf.pubseekoff(0, std::ios::cur, std::ios::in);
    if (start != Pos(-1)) {
        const Pos end = buf.pubseekoff(0, std::ios::end, std::ios::in);
        if (buf.pubseekpos(start, std::ios::in) == start && end != Pos(-1) && end > start)
            text.reserve(text.size() + static_cast<std::size_t>(end - start) + block);
    }
    for (;;) {
        const std::size_t at = text.size();
        text.resize(at + block);
        std::streamsize got = 0;
        try {
            got = buf.sgetn(text.data() + at, static_cast<std::streamsize>(block));
        } catch (...) {
            text.resize(at);
            throw;
        }
        text.resize(at + static_cast<std::size_t>(got));
        if (got < static_cast<std::streamsize>(block)) return;
    }
}

// The same from the start of a whole text: a byte-order mark in front dropped.
void appendWholeText(std::streambuf& buf, std::string& text) {
    const std::size_t from = text.size();
    try {
        appendRest(buf, text);
    } catch (...) {
        if (startsWithByteOrderMark(std::string_view(text).substr(from))) text.erase(from, 3);
        throw;
    }
    if (startsWithByteOrderMark(std::string_view(text).substr(from))) text.erase(from, 3);
}

}  // namespace

std::string readWholeStream(std::istream& in, const std::string& what) {
    std::string text;
    std::streambuf* buf = in.rdbuf();
    if (buf == nullptr) return text;
    try {
        appendWholeText(*buf, text);
    } catch (const std::ios_base::failure& e) {
        fatalError("cannot read " + what + ": " + e.code().message());
    }
    return text;
}

int Input::rawByte() {
    std::streambuf* buf = stream->rdbuf();
    if (buf == nullptr) return std::char_traits<char>::eof();
    try {
        if (atStart) {
            // A UTF-8 byte-order mark (EF BB BF) in front of the text is not
            // part of it and takes no column.
            atStart = false;
            if (buf->sgetc() == 0xEF) {
                buf->sbumpc();
                if (buf->sgetc() != 0xBB) return 0xEF;
                buf->sbumpc();
                if (buf->sgetc() != 0xBF) {
                    pendingByte = 0xBB;
                    return 0xEF;
                }
                buf->sbumpc();
            }
        }
        if (pendingByte >= 0) {
            const int b = pendingByte;
            pendingByte = -1;
            return b;
        }
        return buf->sbumpc();
    } catch (const std::ios_base::failure& e) {
        fatalError("cannot read the input at " + getPos() + ": " + e.code().message());
    }
}

bool Input::take(char& c) {
    if (!lookahead.empty()) {
        c = lookahead.back();
        lookahead.pop_back();
        return true;
    }
    const int ch = rawByte();
    if (ch == std::char_traits<char>::eof()) return false;
    c = static_cast<char>(ch);
    lastColumn = column;
    ++column;
    lastLine = line;
    if (c == '\n') {
        ++line;
        column = 1;
    }
    return true;
}

bool Input::nextChar(char& c) { return take(c); }

std::string Input::takeRest() {
    std::string text;
    char c;
    // The characters put back and a byte of a partial mark one at a time.
    while (!lookahead.empty() || pendingByte >= 0) {
        if (!take(c)) return text;
        text += c;
    }
    const std::size_t from = text.size();
    // The positions as take would leave them.
    auto advance = [&] {
        for (std::size_t i = from; i < text.size(); ++i) {
            lastColumn = column;
            ++column;
            lastLine = line;
            if (text[i] == '\n') {
                ++line;
                column = 1;
            }
        }
    };
    std::streambuf* buf = stream->rdbuf();
    const bool whole = atStart;
    atStart = false;
    if (buf == nullptr) return text;
    try {
        if (whole)
            appendWholeText(*buf, text);
        else
            appendRest(*buf, text);
    } catch (const std::ios_base::failure& e) {
        advance();
        fatalError("cannot read the input at " + getPos() + ": " + e.code().message());
    }
    advance();
    return text;
}

bool Input::nextAnyChar(char& c) {
    for (;;) {
        if (!take(c)) return false;
        // Adjacent comments ([a][b]) are skipped and reported one after the
        // other, so that they stand wherever a single comment may.
        while (skipComments && c == '[') {
            std::string comment(1, '[');
            char d;
            do {
                if (!take(d)) return false;
                comment += d;
            } while (d != ']');
            if (!take(c)) return false;
            if (commentCallbackActive) commentCallback->commentFound(comment);
        }
        if (!isBlank(c)) return true;
    }
}

std::string Input::getComment() {
    skipComments = false;
    std::string result;
    char c;
    if (nextAnyChar(c)) {
        if (c == '[') {
            lastCommentLine = lastLine;
            lastCommentColumn = lastColumn;
            result.push_back('[');
            char d;
            while (take(d) && d != ']') result += d;
            result += ']';
        } else {
            pushBack(c);
        }
    }
    skipComments = true;
    return result;
}

std::string Input::getName() {
    std::string name;
    char c;
    if (!nextAnyChar(c)) return name;
    if (c == '\'' || c == '"') {
        while (take(c) && c != '\'' && c != '"') name += c;
        return name;
    }
    const int startLine = lastLine, startColumn = lastColumn;
    bool joined = false, ended = false;
    while (isNameChar(c)) {
        name += c;
        if (!take(c)) {
            ended = true;
            break;
        }
        if (isBlank(c) || c == '[') {
            // A gap: blanks and comments are skipped; a name part after them
            // joins this name.
            pushBack(c);
            if (!nextAnyChar(c)) {
                ended = true;
                break;
            }
            if (isNameChar(c)) joined = true;
        }
    }
    if (joined && joinedNames++ == 0) {
        firstJoinedName = name;
        firstJoinedPos = "line " + std::to_string(startLine) + " column " + std::to_string(startColumn);
    }
    if (!ended) pushBack(c);
    return name;
}

namespace {
bool isNumberChar(char c) { return c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

double Input::readNumber() {
    std::string text;
    char c;
    bool ok = nextAnyChar(c);
    if (ok) {
        if (c == '\'' || c == '"') {
            while (take(c) && c != '\'' && c != '"') text += c;
        } else {
            bool more = true;
            while (more && isNumberChar(c)) {
                text += c;
                more = take(c);
            }
            // An exponent: e or E, an optional sign, at least one digit.
            if (more && (c == 'e' || c == 'E') && !text.empty()) {
                char sign = 0, d;
                bool haveD = take(d);
                if (haveD && (d == '+' || d == '-')) {
                    sign = d;
                    haveD = take(d);
                }
                if (haveD && isDigit(d)) {
                    text += c;
                    if (sign) text += sign;
                    while (haveD && isDigit(d)) {
                        text += d;
                        haveD = take(d);
                    }
                    more = haveD;
                    c = d;
                } else {
                    // Not an exponent: give back what was taken, in order.
                    if (haveD) pushBack(d);
                    if (sign) pushBack(sign);
                }
            }
            if (more) pushBack(c);
        }
    }
    if (ok) {
        const auto first = text.find_first_not_of(" \t\r\n\f");
        const auto last = text.find_last_not_of(" \t\r\n\f");
        text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
        // A plain decimal number converts directly (correctly rounded, as the
        // stream's conversion); anything else, and a value out of range, goes
        // through the stream, which decides what is a number.
        if (!text.empty() && text.find_first_not_of("-.0123456789eE") == std::string::npos) {
            double value;
            const char* end = text.data() + text.size();
            const auto [stop, fault] = std::from_chars(text.data(), end, value);
            if (fault == std::errc() && stop == end) return value;
        }
        std::istringstream in(text);
        double value;
        std::string rest;
        if (in >> value && !(in >> rest)) return value;
    }
    fatalError("cannot read numeric value at " + getPos());
}

std::string describeChar(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) return std::string(1, c);
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return std::string("unexpected byte ") + text;
}

std::string Input::getPos() const { return "line " + std::to_string(line) + " column " + std::to_string(column); }

std::string Input::getLastPos() const {
    return "line " + std::to_string(lastLine) + " column " + std::to_string(lastColumn);
}

std::vector<TextStatement> splitStatements(std::string_view text) {
    std::vector<TextStatement> out;
    std::size_t at = 0;
    // A byte-order mark in front takes no column.
    if (startsWithByteOrderMark(text)) at = 3;
    int line = 1, column = 1;
    TextStatement current{0, 0, 1, 1};
    char closing = 0;  // ']' inside a comment, a quote inside a quoted name
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
        if (closing != 0) {
            if (c == closing || (closing == '\'' && c == '"')) closing = 0;
            continue;
        }
        if (c == '[') {
            closing = ']';
        } else if (c == '\'' || c == '"') {
            closing = '\'';  // either quote closes
        } else if (c == ';') {
            current.end = at + 1;
            out.push_back(current);
            current = TextStatement{at + 1, at + 1, line, column};
        }
    }
    current.end = text.size();
    out.push_back(current);
    return out;
}

StatementInput::StatementInput(std::string_view text, const TextStatement& st, std::size_t end)
    : buffer(text.substr(st.begin, (end == std::string_view::npos ? st.end : end) - st.begin)),
      stream(&buffer),
      in(&stream, st.line, st.column) {}
