// SPDX-License-Identifier: GPL-3.0-or-later
// Paths as the queue holds them: text that keeps the file system's own bytes.
// A name that is not UTF-8 (caf\xe9.mp4, from a camera or an old archive)
// keeps each of its stray bytes as a lone surrogate (U+DC80 + byte), which no
// UTF-8 text can hold, so the bytes come back exactly and the file is opened
// by its own name. Qt's own file functions would turn such bytes into U+FFFD
// and open another file, or none: paths are checked with the bytes instead.
#pragma once

#include <QByteArray>
#include <QString>
#include <string>

namespace kolvex {

QString pathText(const QByteArray& bytes);
inline QString pathText(const std::string& bytes) { return pathText(QByteArray::fromStdString(bytes)); }
QByteArray pathBytes(const QString& path);
inline std::string nativePath(const QString& path) { return pathBytes(path).toStdString(); }
// The path for people: each stray byte shown as U+FFFD.
QString shownPath(const QString& path);

}  // namespace kolvex
