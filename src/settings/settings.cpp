#include "settings/settings.h"

#include <system_error>

#include "device/int_text.h"
#include "screen/real_text.h"
#include "settings/ini_file.h"

namespace veldrix {

namespace {

constexpr char kForm[] = "Form";
constexpr char kCom[] = "COM";
constexpr char kCapt[] = "Capt";

std::filesystem::path FullPath(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  return ec ? path : full;
}

std::int32_t ReadInteger(IniFile& ini, const char* section, const char* key, std::int32_t def) {
  return StrToIntDef(Latin1ToU16(ini.ReadString(section, key)), def);
}

// (a - b) div 2 in signed 32 bits: the difference wraps like 32-bit arithmetic,
// the division truncates toward zero (-101 div 2 = -50).
std::int32_t HalfDifference(std::int32_t a, std::int32_t b) {
  const auto diff = static_cast<std::uint32_t>(static_cast<std::int64_t>(a) - b);
  return static_cast<std::int32_t>(diff) / 2;
}

}  // namespace

std::filesystem::path SettingsPathFor(const std::filesystem::path& executable) {
  using String = std::filesystem::path::string_type;
  const String name = executable.filename().native();
  const auto dot = name.rfind(static_cast<String::value_type>('.'));
  String iniName = (dot == String::npos ? name : name.substr(0, dot));
  for (const char c : std::string(".ini")) iniName.push_back(static_cast<String::value_type>(c));
  return executable.parent_path() / iniName;
}

SettingsLoadResult LoadSettings(const SettingsLoadInput& in) {
  IniFile ini(in.path);
  SettingsLoadResult out;

  out.left = ReadInteger(ini, kForm, "Left", HalfDifference(in.screenWidth, in.windowWidth));
  out.top = ReadInteger(ini, kForm, "Top", HalfDifference(in.screenHeight, in.windowHeight));

  const std::int32_t portIndex = ReadInteger(ini, kCom, "PortIndex", 0);
  if (portIndex >= 0 && portIndex < in.comboCount) out.portIndex = portIndex;

  out.geometry = in.geometry;
  const std::string scale = ini.ReadString(kCapt, "Scale");
  out.geometry.shtScale = 1.0;
  if (!scale.empty()) {
    if (const auto value = ParseRealText(Latin1ToU16(scale), in.decimalSeparator)) out.geometry.shtScale = *value;
  }
  out.geometry.captW = ReadInteger(ini, kCapt, "captW", in.geometry.captW);
  out.geometry.captH = ReadInteger(ini, kCapt, "captH", in.geometry.captH);
  out.geometry.captL = ReadInteger(ini, kCapt, "captL", in.geometry.captL);
  out.geometry.pickXOff = ReadInteger(ini, kCapt, "pickXOff", in.geometry.pickXOff);
  out.geometry.pickXOff0 = ReadInteger(ini, kCapt, "pickXOff0", in.geometry.pickXOff0);
  out.geometry.pickYOff = ReadInteger(ini, kCapt, "pickYOff", in.geometry.pickYOff);
  return out;
}

void SaveSettings(const SettingsSaveInput& in) {
  IniFile ini(in.path);
  const auto integer = [](std::int64_t v) { return U16ToLatin1(IntToText(v)); };
  try {
    ini.WriteString(kForm, "Left", integer(in.left));
    ini.WriteString(kForm, "Top", integer(in.top));
    ini.WriteString(kCom, "PortIndex", integer(in.portIndex));
    ini.WriteString(kCapt, "Scale", U16ToLatin1(FormatGeneral15(in.geometry.shtScale, in.decimalSeparator)));
    ini.WriteString(kCapt, "captW", integer(in.geometry.captW));
    ini.WriteString(kCapt, "captH", integer(in.geometry.captH));
    ini.WriteString(kCapt, "captL", integer(in.geometry.captL));
    ini.WriteString(kCapt, "pickXOff", integer(in.geometry.pickXOff));
    ini.WriteString(kCapt, "pickXOff0", integer(in.geometry.pickXOff0));
    ini.WriteString(kCapt, "pickYOff", integer(in.geometry.pickYOff));
  } catch (const IniWriteError&) {
    throw SettingsSaveError(in.path);
  }
}

SettingsSaveError::SettingsSaveError(const std::filesystem::path& path)
    : std::runtime_error(FullPath(path).u8string() + u8" に書き込めません"),
      message_(FullPath(path).u16string() + u" に書き込めません") {}

}  // namespace veldrix
