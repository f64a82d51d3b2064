// SPDX-License-Identifier: GPL-3.0-or-later
#include "queue/path_text.h"

#include <QDir>
#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

namespace kolvex {

namespace {

// Converts file paths between raw bytes, Qt text and file: URLs, carrying each byte that is not
// valid UTF-8 as one code unit from 0xDC80 to 0xDCFF. Decoding tests the bytes one sequence at a
// time; encoding writes the text between such units as UTF-8 and each unit as a single byte. The
// URL, existence and absolute path helpers build on these two conversions.
constexpr char16_t strayBase = 0xDC00;  // stray byte b (0x80…0xFF) is U+DC00 + b

bool stray(QChar c) { return c.unicode() >= strayBase + 0x80 && c.unicode() <= strayBase + 0xFF; }

// Length of the valid UTF-8 sequence at `at` (no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0.
int sequenceAt(const QByteArray& b, qsizetype at) {
    // Reading past the end gives 0, which fails the continuation tests, so a sequence cut short
    // returns 0.
    const auto byte = [&](qsizetype i) { return i < b.size() ? static_cast<unsigned char>(b[i]) : 0u; };
    const unsigned lead = byte(at);
    if (lead < 0x80) return 1;
    const int length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0) return 0;
    const unsigned second = byte(at + 1);
    // The second byte's range rules out overlong forms (after E0, F0), surrogates (after ED) and
    // values above U+10FFFF (after F4).
    const unsigned low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (second < low || second > high) return 0;
    for (int i = 2; i < length; ++i)
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
    return length;
}

}  // namespace

QString pathText(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size());
    for (qsizetype at = 0; at < bytes.size();) {
        const int length = sequenceAt(bytes, at);
        if (length == 0) {
            // Byte 0xE9 becomes U+DCE9. Only this byte is passed over, so a valid sequence right
            // after it is still recognised.
            text.append(QChar(char16_t(strayBase + static_cast<unsigned char>(bytes[at]))));
            ++at;
        } else {
            text.append(QString::fromUtf8(bytes.constData() + at, length));
            at += length;
        }
    }
    return text;
}

QByteArray pathBytes(const QString& path) {
    QByteArray bytes;
    bytes.reserve(path.size());
    qsizetype from = 0;
    // Runs one step past the end to write the last run of text.
    for (qsizetype i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !stray(path[i])) continue;
        bytes.append(QStringView(path).mid(from, i - from).toUtf8());
        if (i < path.size()) bytes.append(char(path[i].unicode() - strayBase));
        from = i + 1;
    }
    return bytes;
}

QString shownPath(const QString& path) {
    QString shown = path;
    for (QChar& c : shown)
        if (stray(c)) c = QChar::ReplacementCharacter;
    return shown;
}

std::optional<QString> absolutePathText(const QByteArray& given) {
    std::filesystem::path path(given.toStdString());
    if (path.is_relative()) {
        std::error_code ec;
        const std::filesystem::path cwd = std::filesystem::current_path(ec);
        if (ec) {
            // Callers read the reason from errno, which the error_code overload need not set.
            errno = ec.value();
            return std::nullopt;
        }
        path = cwd / path;
    }
    return QDir::cleanPath(pathText(path.string()));
}

bool pathExists(const QString& path) {
    struct stat st;
    // stat follows symbolic links, so a dangling link counts as absent, as does any other failure.
    return ::stat(pathBytes(path).constData(), &st) == 0;
}

QUrl fileUrl(const QString& path) {
    return QUrl::fromEncoded("file://" + pathBytes(path).toPercentEncoding("/"), QUrl::StrictMode);
}

std::optional<QString> localPath(const QUrl& url) {
    if (!url.isLocalFile()) return std::nullopt;
    // The fully encoded path is plain ASCII, so toLatin1 loses nothing; %E9 comes back as byte
    // 0xE9.
    return pathText(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
}

}  // namespace kolvex
