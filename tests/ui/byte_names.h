// SPDX-License-Identifier: GPL-3.0-or-later
// Files whose names are bytes that are not UTF-8, as cameras and old archives
// leave them (caf\xe9.mp4): Qt's own file functions cannot name them.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <filesystem>
#include <sys/stat.h>

#include "queue/path_text.h"

namespace kolvex::test {

// "caf\xe9.mp4": café in Latin-1, not UTF-8.
inline const QByteArray latin1Name("caf\xe9.mp4");

// The bytes of a file `name` in `dir`.
inline QByteArray bytesIn(const QDir& dir, const QByteArray& name) { return QFile::encodeName(dir.path()) + '/' + name; }

// Copies a fixture clip into `dir` under the byte name; its path in the queue's text form.
inline QString copyClipAs(const QString& clip, const QDir& dir, const QByteArray& name) {
    const QByteArray from = QFile::encodeName(qEnvironmentVariable("KOLVEX_CLIPS") + QLatin1Char('/') + clip);
    std::filesystem::copy_file(from.toStdString(), bytesIn(dir, name).toStdString());
    return pathText(bytesIn(dir, name));
}

// A temporary folder that can hold such names: QTemporaryDir alone cannot
// remove them (it lists them as U+FFFD).
struct ByteNamedDir : QTemporaryDir {
    ~ByteNamedDir() {
        std::error_code ec;
        std::filesystem::remove_all(QFile::encodeName(path()).toStdString(), ec);
    }
};

// The size of the file named by these bytes, or -1 when there is none.
inline qint64 sizeOf(const QByteArray& path) {
    struct stat st;
    return ::stat(path.constData(), &st) == 0 ? qint64(st.st_size) : -1;
}

}  // namespace kolvex::test
