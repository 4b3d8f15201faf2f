#pragma once

#include <cstdint>
#include <string>

inline constexpr int kEventCategoryPackage = 2;
inline constexpr int kEventLevelInfo = 1;
inline constexpr int kEventLevelError = 3;

/// Writes one entry of the system event log. The message's text is in the system's catalogue.
///
/// The stand-in appends a line to /var/log/quorlog/events.log: the category, the level, the message id as
/// 0x%08X and the four arguments, separated by tabs.
int QUORLogSet1(int category, int level, std::uint32_t messageId, const std::string& arg1,
                const std::string& arg2, const std::string& arg3, const std::string& arg4);
