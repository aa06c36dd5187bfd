#include "core/CostModel.h"

#include <cstdlib>
#include <numeric>
#include <sstream>

#include "tree/Globals.h"

namespace core {

namespace {

// A decimal number as mantissa x 10^exponent, the mantissa without trailing
// zeros (0 for zero).
struct Decimal {
    std::uint64_t mantissa = 0;
    int exponent = 0;
};

Decimal readDecimal(const std::string& text, const std::string& option) {
    if (!text.empty() && text[0] == '-') fatalError(option + " has to be 0 or greater, not " + text);
    std::size_t at = text.size() > 0 && text[0] == '+' ? 1 : 0;
    Decimal d;
    int digits = 0, significant = 0;
    bool point = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9') break;
        ++digits;
        if (d.mantissa == 0 && c == '0') {
            if (point) --d.exponent;
            continue;
        }
        if (++significant > 15) fatalError(option + " " + text + " has too many digits (at most 15)");
        d.mantissa = d.mantissa * 10 + static_cast<std::uint64_t>(c - '0');
        if (point) --d.exponent;
    }
    if (digits > 0 && at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        char* end = nullptr;
        const long e = std::strtol(text.c_str() + at + 1, &end, 10);
        if (end == text.c_str() + at + 1 || *end != '\0' || e < -30 || e > 30) at = std::string::npos;
        else {
            d.exponent += static_cast<int>(e);
            at = text.size();
        }
    }
    if (digits == 0 || at != text.size()) fatalError(option + " needs a number of 0 or greater, not '" + text + "'");
    if (d.mantissa == 0) return Decimal{};
    while (d.mantissa % 10 == 0) {
        d.mantissa /= 10;
        ++d.exponent;
    }
    return d;
}

}  // namespace

CostModel CostModel::parse(const std::string& dupText, const std::string& lossText) {
    const Decimal a = readDecimal(dupText, "--dup-cost");
    const Decimal b = readDecimal(lossText, "--loss-cost");
    if (a.mantissa == 0 && b.mantissa == 0)
        fatalError("--dup-cost and --loss-cost are both 0: every species tree would cost nothing");
    CostModel model;
    model.duplication = std::strtod(dupText.c_str(), nullptr);
    model.loss = std::strtod(lossText.c_str(), nullptr);
    // Both on the smaller power of ten, then divided by their common factor.
    int base = a.mantissa == 0 ? b.exponent : (b.mantissa == 0 ? a.exponent : std::min(a.exponent, b.exponent));
    auto scaled = [&](const Decimal& d) -> std::uint64_t {
        if (d.mantissa == 0) return 0;
        std::uint64_t v = d.mantissa;
        for (int k = base; k < d.exponent; ++k) {
            if (v > maxUnits) return maxUnits + 1ULL;
            v *= 10;
        }
        return v;
    };
    std::uint64_t ua = scaled(a), ub = scaled(b);
    const std::uint64_t common = std::gcd(ua, ub);
    ua /= common;
    ub /= common;
    if (ua > maxUnits || ub > maxUnits)
        fatalError("--dup-cost " + dupText + " and --loss-cost " + lossText +
                   " are too far apart or have too many significant digits: their ratio must be one of whole "
                   "numbers up to " + std::to_string(maxUnits));
    model.dupUnits = static_cast<std::uint32_t>(ua);
    model.lossUnits = static_cast<std::uint32_t>(ub);
    // scale = 10^-base / common.
    long double scale = 1.0L / static_cast<long double>(common);
    for (int k = 0; k < base; ++k) scale /= 10.0L;
    for (int k = base; k < 0; ++k) scale *= 10.0L;
    model.unitsPerCost = static_cast<double>(scale);
    return model;
}

std::string CostModel::number(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

std::string CostModel::formula() const {
    std::string out;
    auto term = [&](double weight, const char* name) {
        if (weight == 0.0) return;
        if (!out.empty()) out += " + ";
        if (weight != 1.0) out += number(weight) + " ";
        out += name;
    };
    term(duplication, "D");
    term(loss, "L");
    return out;
}

}  // namespace core
