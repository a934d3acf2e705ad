#pragma once
#include <optional>
#include <string>

namespace veldrix {

// Real texts use the decimal separator of the user's regional settings, passed in.
// Grammar: blanks, optional sign, digits with at most one separator (at least one
// digit or the separator), optional exponent (E/e, optional sign, digits), blanks.
std::optional<double> ParseRealText(const std::u16string& text, char16_t decimalSeparator);
// "%.6f" with the regional separator (settings panel scale edit).
std::u16string FormatFixed6(double value, char16_t decimalSeparator);
// General format, at most 15 significant digits, trailing zeros dropped, no
// separator for whole numbers (settings file).
std::u16string FormatGeneral15(double value, char16_t decimalSeparator);

}  // namespace veldrix
