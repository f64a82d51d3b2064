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
#include <QUrl>
#include <optional>
#include <string>

namespace kolvex {

QString pathText(const QByteArray& bytes);
inline QString pathText(const std::string& bytes) { return pathText(QByteArray::fromStdString(bytes)); }
QByteArray pathBytes(const QString& path);
inline std::string nativePath(const QString& path) { return pathBytes(path).toStdString(); }
// The path for people: each stray byte shown as U+FFFD.
QString shownPath(const QString& path);

// A path as given (a command-line argument's own bytes), made absolute against
// the working folder and cleaned; nullopt (errno set) when it is relative and
// the working folder has no usable name (deeper than PATH_MAX, or removed).
std::optional<QString> absolutePathText(const QByteArray& given);
// Whether something exists at the path, asked with its bytes.
bool pathExists(const QString& path);
// The file: URL of an absolute path, its bytes percent-encoded as they are
// (QUrl::fromLocalFile would encode the U+FFFD instead of the stray byte).
QUrl fileUrl(const QString& path);
// The path of a local file: URL from its percent-encoded bytes, which
// QUrl::toLocalFile would decode as UTF-8 and lose; nullopt for other URLs.
std::optional<QString> localPath(const QUrl& url);

}  // namespace kolvex
