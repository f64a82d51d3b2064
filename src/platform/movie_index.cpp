// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/movie_index.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

#include "platform/asset.h"
#include "platform/av.h"
#include "platform/files.h"

namespace kolvex {

using boxes::isMediaHeader;
using boxes::SourceBoxes;
using boxes::TrackBoxes;

namespace {

// Walks one child per type from `b`. A null start or a missing box at any level gives null for the
// rest of the path, so callers test only the result.
boxes::Box* childAt(boxes::Box* b, std::initializer_list<uint32_t> path) {
    for (uint32_t type : path) b = b ? b->child(type) : nullptr;
    return b;
}

}  // namespace

// The source path comes straight after `what`, so `what` has to end where a path can follow:
// "Could not write" becomes "Could not write <source>: <reason> (writing in <folder>)". The code
// is also kept in the Error.
Error writingError(const std::string& what, int averror, const std::string& sourcePath, const std::string& folder) {
    return Error(ErrorKind::media, averror, what + " " + sourcePath + ": " + av::text(averror) + " (writing in " + folder + ")");
}

// Edits the parsed index in memory, then writes it over the old one from the same offset. `boxes`
// and `recording` must be set, as both are dereferenced unchecked. The muxer's output has to be
// flushed before the call, because the index is read back through `fd`.
void rewriteMovieIndex(const MovieIndexSource& m) {
    const int fd = m.fd;
    const SourceBoxes& sourceBoxes = *m.boxes;
    const CameraRecording& recording = *m.recording;
    auto failure = [&](const std::string& what, int ret) { return writingError(what, ret, m.sourcePath, m.folder); };
    const auto top = boxes::topLevel(fd);
    // The index must be the last top-level box: the new one may grow past the old end, and the
    // file is cut where it stops, so a box behind it would be lost.
    if (top.empty() || top.back().first != fourCC("moov"))
        throw failure("Could not find the index of the movie written for", AVERROR_INVALIDDATA);
    const boxes::Extent at = top.back().second;
    std::optional<boxes::Box> moov = boxes::parse(boxes::readExtent(fd, at));
    if (!moov) throw failure("Could not read the index of the movie written for", AVERROR_INVALIDDATA);

    // The source's metadata boxes go last, copied from the source piece by piece (below).
    std::erase_if(moov->children, [](const boxes::Box& b) {
        // Only direct children of moov go; boxes of these types inside a track stay.
        return b.type == fourCC("udta") || b.type == fourCC("meta") || b.type == fourCC("uuid");
    });
    // A source without metadata boxes of its own (an AVCHD stream) gets its camera data.
    if (std::none_of(sourceBoxes.metadata.begin(), sourceBoxes.metadata.end(),
                     [](const boxes::Found& b) { return b.type == fourCC("udta") || b.type == fourCC("meta"); }))
        addCameraRecording(*moov, recording);

    // The source's movie header decides the times, the camera's recording time is second choice,
    // and with neither the muxer's times stay.
    std::pair<uint64_t, uint64_t> sourceTimes{};
    bool haveTimes = false;
    if (sourceBoxes.mvhd)
        if (const auto t = boxes::times(*sourceBoxes.mvhd)) sourceTimes = *t, haveTimes = true;
    if (const std::optional<uint64_t> recorded = movieTime(recording); recorded && !haveTimes)
        sourceTimes = {*recorded, *recorded}, haveTimes = true;
    auto keepTimes = [&](boxes::Box* header) {
        if (header && haveTimes) boxes::setTimes(*header, sourceTimes.first, sourceTimes.second);
    };
    keepTimes(moov->child(fourCC("mvhd")));
    // Track IDs of the source and the output: the video and the copied tracks.
    const std::vector<boxes::Box*> traks = moov->childrenOf(fourCC("trak"));
    // Stream indexes serve as positions in `traks`. These are pointers into moov's children, so no
    // child of moov may be added or removed from here on. 0 means no such track.
    auto outputId = [&](unsigned stream) {
        const boxes::Box* tkhd = stream < traks.size() ? traks[stream]->child(fourCC("tkhd")) : nullptr;
        return tkhd ? boxes::trackId(*tkhd) : 0;
    };
    // A negative stream index turns into a huge unsigned one and fails the range check, giving
    // null.
    auto sourceTrack = [&](int stream) {
        return unsigned(stream) < sourceBoxes.tracks.size() ? &sourceBoxes.tracks[size_t(stream)] : nullptr;
    };
    std::vector<std::pair<uint32_t, uint32_t>> ids;
    if (const TrackBoxes* t = sourceTrack(m.video.source)) ids.push_back({t->id, outputId(unsigned(m.video.output))});
    for (const WrittenTrack& c : m.copied)
        if (const TrackBoxes* t = sourceTrack(c.source)) ids.push_back({t->id, outputId(unsigned(c.output))});

    // A copied data track gets the source's own description of its samples:
    // handler, media header, sample description, and its references to the
    // other tracks under their new IDs.
    for (const WrittenTrack& c : m.copied) {
        const TrackBoxes* t = sourceTrack(c.source);
        // Without a sample description from the source, the track keeps everything the muxer
        // wrote.
        if (!c.data || !t || !t->stsd || t->stsd->children.empty() ||
            unsigned(c.output) >= traks.size())
            continue;
        boxes::Box& trak = *traks[size_t(c.output)];
        if (boxes::Box* stsd = childAt(&trak, {fourCC("mdia"), fourCC("minf"), fourCC("stbl"), fourCC("stsd")})) {
            *stsd = *t->stsd;
            // The output has one data reference: every entry points to it.
            for (boxes::Box& entry : stsd->children)
                if (entry.head.size() >= 8) entry.head[6] = 0, entry.head[7] = 1;
        }
        if (boxes::Box* hdlr = childAt(&trak, {fourCC("mdia"), fourCC("hdlr")}); hdlr && t->hdlr) *hdlr = *t->hdlr;
        // The source's media header may be of another type than the muxer's, so any kind is
        // removed before the source's goes in.
        if (boxes::Box* minf = childAt(&trak, {fourCC("mdia"), fourCC("minf")}); minf && t->mediaHeader) {
            std::erase_if(minf->children, [](const boxes::Box& b) { return isMediaHeader(b.type); });
            minf->children.insert(minf->children.begin(), *t->mediaHeader);
        }
        if (t->tref && !trak.child(fourCC("tref"))) {
            boxes::Box tref{fourCC("tref"), "", {}};
            // Each reference holds a list of 4-byte track IDs. With `ids` {1→1, 3→2}, a reference
            // to 1, 2 and 3 becomes one to 1 and 2: source track 2 was not written, so it drops
            // out.
            for (boxes::Box& reference : boxes::parseAll(t->tref->head)) {
                std::string targets;
                for (size_t at = 0; at + 4 <= reference.head.size(); at += 4)
                    for (const auto& [from, to] : ids)
                        if (from == boxes::readU32(reference.head, at) && to) targets += boxes::u32(to);
                // A reference whose targets were all left out is dropped, and with none remaining
                // the track gets no tref.
                if (targets.empty()) continue;
                reference.head = targets;
                tref.head += boxes::serialise(reference);
            }
            // After the track header, where QuickTime puts it.
            if (!tref.head.empty()) trak.children.insert(trak.children.begin() + (trak.children.empty() ? 0 : 1), tref);
        }
    }

    bool firstVideo = true;
    for (boxes::Box* trak : traks) {
        keepTimes(trak->child(fourCC("tkhd")));
        if (boxes::Box* mdia = trak->child(fourCC("mdia"))) keepTimes(mdia->child(fourCC("mdhd")));
        const uint32_t handler = boxes::handlerType(*trak);
        boxes::Box* stsd = childAt(trak, {fourCC("mdia"), fourCC("minf"), fourCC("stbl"), fourCC("stsd")});
        // Times are set on every track, but the shown size only on the first video track.
        if (handler != fourCC("vide") || !firstVideo) continue;
        firstVideo = false;
        if (m.codedWidth == m.shownWidth && m.codedHeight == m.shownHeight) continue;
        // Shown size in the track header (16.16, the pixel aspect applied)...
        boxes::Box* tkhd = trak->child(fourCC("tkhd"));
                // Width and height are the last eight bytes of the track header in either of its
                // versions, so they are addressed from the end.
                if (tkhd && tkhd->head.size() >= 8) {
            const size_t end = tkhd->head.size();
            // A shown width of 1440 with pixel aspect 4:3 is stored as 1920 in 16.16.
            boxes::writeU32(tkhd->head, end - 8,
                            uint32_t(av_rescale(int64_t(m.shownWidth) << 16, m.aspectNum, m.aspectDen)));
            boxes::writeU32(tkhd->head, end - 4, uint32_t(m.shownHeight) << 16);
        }
        // ...and a clean aperture at the top left of the encoded picture:
        // its centre offsets are (shown − encoded) / 2.
        if (stsd && !stsd->children.empty()) {
            // Four fractions: width, height, horizontal and vertical offset. For 1919 shown of
            // 1920 encoded the horizontal offset is −1/2, stored in two's complement, which puts
            // the aperture's left edge at column 0.
            boxes::Box clap{fourCC("clap"),
                            boxes::u32(uint32_t(m.shownWidth)) + boxes::u32(1) + boxes::u32(uint32_t(m.shownHeight)) +
                                boxes::u32(1) + boxes::u32(uint32_t(m.shownWidth - m.codedWidth)) + boxes::u32(2) +
                                boxes::u32(uint32_t(m.shownHeight - m.codedHeight)) + boxes::u32(2),
                            {}};
            boxes::Box& entry = stsd->children.front();
            entry.head += boxes::serialise(clap);
        }
    }

    std::string body = moov->head;
    for (const boxes::Box& b : moov->children) body += boxes::serialise(b);
    uint64_t offset = at.offset;
    // Repeats short and interrupted writes; `offset` moves on only once all the bytes are out.
    auto write = [&](std::string_view bytes) {
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw failure("Could not write", AVERROR(errno));
            done += size_t(n);
        }
        offset += bytes.size();
    };
    // The record of the source ends the index, after the metadata.
    const std::string record = m.sourceRecord ? boxes::serialise(*m.sourceRecord) : std::string();
    // The header is written first, so its size must already count the metadata and record that
    // follow: 5000 + 1200 + 100 bytes gives a payload of 6300. The Sony XML is not counted, being
    // a box beside moov.
    write(boxes::header(moov->type, body.size() + boxes::metadataSize(sourceBoxes) + record.size()) + body);
    if (!sourceBoxes.metadata.empty()) {
        const int sourceFd = openRegularFile(m.sourcePath);
        if (sourceFd < 0) throw failure("Could not read the metadata of", AVERROR(errno));
        // Read failures are noted here and thrown after the close, so the descriptor is released
        // on every path.
        int error = 0;
        try {
            boxes::copyMetadata(sourceBoxes, boxes::Source(sourceFd), write);
        } catch (const boxes::ReadError& e) {
            error = AVERROR(e.error);
        } catch (const std::runtime_error&) {  // the source has become shorter
            error = AVERROR_INVALIDDATA;
        } catch (...) {
            ::close(sourceFd);
            throw;
        }
        ::close(sourceFd);
        if (error) throw failure("Could not read the metadata of", error);
    }
    write(record);
    // A Sony clip's XML follows the index, where the camera puts it.
    if (m.sonyXml) write(*m.sonyXml);
    // A shorter index would leave the old one's tail behind: 5000 bytes written over 6000 need the
    // last 1000 cut off.
    if (::ftruncate(fd, off_t(offset)) != 0) throw failure("Could not write", AVERROR(errno));
}
}  // namespace kolvex
