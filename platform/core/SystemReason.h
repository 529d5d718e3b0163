#pragma once
// Why a file operation failed, in the words of the user interface. The system and Qt
// put the common causes in English; the staff read Chinese everywhere else.

#include <QString>

namespace rpt {

// The reason for the error number: the common causes (no such folder or file, no
// permission, a full disk, a read-only file system, a folder where a file was meant)
// in Chinese, any other in the system's own text.
QString systemReason(int err);

// The same for a reason the system or Qt has already put into words, such as a
// QFile's errorString(): one of the common causes in Chinese, anything else unchanged.
QString systemReason(const QString &systemText);

} // namespace rpt
