#include <quor/event_log.h>

#include "support.h"

#include <quor/error.h>
#include <quor/fileop.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

int QUORLogSet1(int category, int level, std::uint32_t messageId, const std::string& arg1,
                const std::string& arg2, const std::string& arg3, const std::string& arg4)
{
    char head[48];
    std::snprintf(head, sizeof head, "%d\t%d\t0x%08X", category, level, messageId);
    std::string line = head;
    for (std::string argument : {arg1, arg2, arg3, arg4}) {
        std::ranges::replace_if(
            argument, [](char c) { return c == '\t' || c == '\n'; }, ' ');
        line += '\t' + argument;
    }
    line += '\n';

    if (QUORFSMkdirP("/var/log/quorlog", kKeepOwner, kKeepGroup, 0755) < 0) {
        return -1;
    }
    const platform::Descriptor log(
        open("/var/log/quorlog/events.log", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640));
    if (log < 0 || write(log, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        QLIBC_SET_ERROR(CoreError::kWriteFailed);
        return -1;
    }
    return 0;
}
