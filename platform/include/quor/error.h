#pragma once

// The error facility of the core system library: the last failure of this thread and where it happened.

namespace CoreError {

constexpr int kNone = 0;
constexpr int kOutOfMemory = 0x200;
constexpr int kAccessDenied = 0x300;
constexpr int kPathNotFound = 0x600;
constexpr int kFileNotFound = 0x700;
constexpr int kFileExists = 0x800;
constexpr int kOpenFailed = 0x900;
constexpr int kReadFailed = 0xA00;
constexpr int kWriteFailed = 0xB00;
constexpr int kLinkFailed = 0xC00;
constexpr int kBadArgument = 0xD00;
constexpr int kBadShareName = 0x1200;
constexpr int kShareExists = 0x1300;
constexpr int kNoSuchShare = 0x1400;
constexpr int kNoSuchGroup = 0x1800;
constexpr int kNoSuchUser = 0x1D00;
constexpr int kKeyNotFound = 0x2000;
constexpr int kKeyExists = 0x2100;
constexpr int kStatFailed = 0x2700;
constexpr int kRenameFailed = 0x2800;
constexpr int kNotEnoughSpace = 0x2900;
constexpr int kAttributeFailed = 0x2A00;
constexpr int kRemoveFailed = 0x3900;
constexpr int kCopyFailed = 0x3B00;
constexpr int kMkdirFailed = 0x3C00;
constexpr int kBadField = 0x4000;
constexpr int kUnknown = 0x8000;
constexpr int kNoVolume = 0x8300;
constexpr int kVolumeReadOnly = 0x8400;
constexpr int kNotADirectory = 0xA000;
constexpr int kIsADirectory = 0xA200;
constexpr int kNameTooLong = 0xBF00;
constexpr int kNotApplicable = 0xD900;
constexpr int kVolumeBuilding = 0xDD00;
constexpr int kNotALink = 0xE200;

} // namespace CoreError

/// `file` must outlive the error: pass a literal. Leaves errno alone.
void QLIBCErrSetEx(int code, const char* file, int line);
int QLIBCErrGet();
const char* QLIBCErrorGetFile();
int QLIBCErrorGetLine();

#define QLIBC_SET_ERROR(code) QLIBCErrSetEx(code, __FILE_NAME__, __LINE__)
