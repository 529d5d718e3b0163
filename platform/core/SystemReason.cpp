#include "platform/core/SystemReason.h"

#include <cerrno>
#include <cstring>

namespace rpt {

namespace {

struct Reason {
    int err;
    const char *text;
};

constexpr Reason kReasons[] = {
    {ENOENT, "找不到指定的資料夾或檔案"},
    {ENOTDIR, "路徑中有一段不是資料夾"},
    {EACCES, "沒有存取權限"},
    {EPERM, "沒有存取權限"},
    {ENOSPC, "磁碟空間不足"},
    {EDQUOT, "已超過磁碟配額"},
    {EROFS, "磁碟是唯讀的，無法寫入"},
    {EISDIR, "這是資料夾，不是檔案"},
    {EFBIG, "檔案超過系統允許的大小"},
};

} // namespace

QString systemReason(int err)
{
    for (const Reason &r : kReasons)
        if (r.err == err)
            return QString::fromUtf8(r.text);
    return QString::fromLocal8Bit(std::strerror(err));
}

QString systemReason(const QString &systemText)
{
    const QString text = systemText.trimmed();
    // Qt words a few causes itself and leaves the rest to the C library, so a text may
    // come from either.
    for (const Reason &r : kReasons)
        if (text == QString::fromLocal8Bit(std::strerror(r.err)) || text == qt_error_string(r.err))
            return QString::fromUtf8(r.text);
    // QSaveFile words its own checks before it asks the system.
    if (text.startsWith(QLatin1String("Existing file ")) && text.endsWith(QLatin1String(" is not writable")))
        return QStringLiteral("檔案是唯讀的，無法覆寫");
    if (text == QLatin1String("Filename refers to a directory"))
        return systemReason(EISDIR);
    if (text == QLatin1String("Partial write. Partition full?"))
        return systemReason(ENOSPC);
    return systemText;
}

} // namespace rpt
