/*
 * Words log open errors and rotates a size-bound log, reaching the files only through LogFiles.
 */
#include "platform/logfile.h"

namespace lintra::platform {

void failLogFileOpen(const std::string& fullPath, bool existed, const std::string& reason)
{
    throw std::runtime_error(std::string(existed ? "Cannot open file \"" : "Cannot create file \"") +
                             fullPath + "\". " + reason);
}

std::string olderLogFile(const std::string& path, int n) { return path + '.' + std::to_string(n); }

void appendRotating(LogFiles& files, const std::string& path, std::string_view bytes,
                    const LogRotation& rotation)
{
    if (rotation.olderFiles <= 0 || files.append(path, bytes, rotation.fileBytes))
        return;
    // Highest number first, so each file's contents move on before newer ones replace them: with 5
    // older files, 4 goes to 5, then 3 to 4, down to 1 to 2.
    for (int n = rotation.olderFiles - 1; n >= 1; --n)
        files.moveContents(olderLogFile(path, n), olderLogFile(path, n + 1));
    files.moveContents(path, olderLogFile(path, 1));
    files.append(path, bytes);
}

}  // namespace lintra::platform
