// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/clip_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "analysis/support.h"
#include "cards.h"

namespace kolvex {

// Checks how a clip's camera name, look, detail text and HDR and ProRes flags are gathered into a
// ClipInfo, at three levels: bytes in memory, the windows read from generated files, and whole
// clips. At the first two levels the scan updates a ClipInfo passed in, so the starting value is
// part of each check; readClipInfo returns a new one. Table rows feed the parameterised suites,
// and separate tests cover sidecars, unreadable paths and leaked descriptors. The table of whole
// clips needs folders named by environment variables and is skipped where they are unset; the
// other tests build their input themselves. PrintTo stands outside the unnamed namespace so that
// GoogleTest finds it by argument-dependent lookup and prints readable failures.
void PrintTo(const ClipInfo& i, std::ostream* os) {
    *os << "{\"" << i.camera << "\", " << caseName(i.detected) << ", \"" << i.detail << "\", "
        << (i.hdr ? "hdr" : "sdr") << (i.prores ? ", prores" : "") << "}";
}

namespace {

namespace fs = std::filesystem;
using test::envDir;
using test::TempDir;

// Each marker ends with the quote that opens its value, so a value starts right after the marker
// and runs to the next quote. In the two Capture markers the first quote closes the name
// attribute, which ties the value to that name.
const std::string kModel = "modelName=\"";
const std::string kGamma = "CaptureGammaEquation\" value=\"";
const std::string kPrimaries = "CaptureColorPrimaries\" value=\"";

// ---------------------------------------------------------------------------
// One window of bytes.

struct WindowCase {
    // Becomes the test's name through the lambda at the end of the table, so it must be unique
    // there and hold only letters, digits and underscores.
    const char* name;
    std::string bytes;
    // The state handed to the scan. A row with {} starts from the defaults; a filled one shows
    // which earlier findings survive.
    ClipInfo before;
    ClipInfo after;
};

class ScanWindow : public testing::TestWithParam<WindowCase> {};

// What the reader finds when only the camera is known.
ClipInfo camera(std::string name) {
    // Look, detail and flags keep their defaults, so a row that expects camera(...) also demands
    // that the scan found nothing else.
    ClipInfo info;
    info.camera = std::move(name);
    return info;
}

TEST_P(ScanWindow, AppliesFindings) {
    ClipInfo info = GetParam().before;
    // The scan changes `info` in place and leaves alone what it has no finding for, which is why
    // the whole struct is compared and not just the field a row is about.
    scanWindow(GetParam().bytes, info);
    EXPECT_EQ(info, GetParam().after);
}

// What a video track has already told before the XML is scanned: HLG with the hdr flag set and no
// detail text. Rows that start from it show that a gamma value replaces the detail, and for S-Log
// the look too, while camera and hdr stay.
const ClipInfo kHlgTrack{"iPhone", Look::hlg, "", true};

std::string gammaXml(const std::string& gamma, const std::string& primaries) {
    std::string xml = "<AcquisitionRecord><Group name=\"CameraUnitMetadataSet\">";
    xml += "<Item name=\"" + kGamma + gamma + "\"/>";
    // With empty primaries the item is left out altogether, not written with an empty value, so
    // such rows test a gamma that stands alone.
    if (!primaries.empty()) xml += "<Item name=\"" + kPrimaries + primaries + "\"/>";
    return xml + "</Group></AcquisitionRecord>";
}

// The rows fix these rules. The camera is "Sony " plus the model as written, even where no
// manufacturer is given. The gamma is lowercased into the detail, and only an S-Log value changes
// the look; s-log3 is tried before s-log2. Cine comes from either item: gamma "s-log3" with
// primaries "S-Gamut3.Cine" gives slog3cine, yet the detail stays "s-log3". Bad UTF-8 gives one
// U+FFFD per maximal subpart: E2 82 is a valid beginning and gives one, ED A0 80 gives three.
// "\xFF" "B" is split because B would otherwise be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanWindow,
    testing::Values(
        WindowCase{"model", "<Device manufacturer=\"Sony\" " + kModel + "ABC-1\" serialNo=\"1\"/>",
                   camera("Phone"), camera("Sony ABC-1")},
        WindowCase{"empty_model", "xx" + kModel + "\"yy", {}, camera("Sony ")},
        WindowCase{"model_without_closing_quote", "xx" + kModel + "ABC-1 to the end", {}, camera("Sony ABC-1 to the end")},
        WindowCase{"first_model_counts", kModel + "A1\" " + kModel + "B2\"", {}, camera("Sony A1")},
        WindowCase{"markers_are_case_sensitive",
                   "modelname=\"A1\" capturegammaequation\" value=\"s-log3\"", {}, {}},
        WindowCase{"model_value_kept_as_written", kModel + " ILCE 7M4 \"", {}, camera("Sony  ILCE 7M4 ")},
        WindowCase{"s_log3_cine_gamma", gammaXml("s-log3-cine", ""), {}, {"unknown camera", Look::slog3cine, "s-log3-cine"}},
        WindowCase{"s_log3_with_cine_gamut", gammaXml("s-log3", "S-Gamut3.Cine"), {}, {"unknown camera", Look::slog3cine, "s-log3"}},
        WindowCase{"s_log3_with_gamut3", gammaXml("s-log3", "s-gamut3"), {}, {"unknown camera", Look::slog3, "s-log3"}},
        WindowCase{"s_log3_alone", gammaXml("s-log3", ""), {}, {"unknown camera", Look::slog3, "s-log3"}},
        WindowCase{"slog3_without_hyphen", gammaXml("SLog3", ""), {}, {"unknown camera", Look::slog3, "slog3"}},
        WindowCase{"s_log2_upper_case", gammaXml("S-LOG2", "s-gamut"), {}, {"unknown camera", Look::slog2, "s-log2"}},
        WindowCase{"s_log2_mixed_case", gammaXml("S-Log2", ""), {}, {"unknown camera", Look::slog2, "s-log2"}},
        WindowCase{"s_log3_checked_before_s_log2", gammaXml("s-log2/s-log3", ""), {}, {"unknown camera", Look::slog3, "s-log2/s-log3"}},
        WindowCase{"hlg_keeps_the_tracks_finding", gammaXml("HLG", "rec2020"), kHlgTrack, {"iPhone", Look::hlg, "hlg", true}},
        WindowCase{"s_log_over_hdr_keeps_hdr", gammaXml("s-log3", ""), kHlgTrack, {"iPhone", Look::slog3, "s-log3", true}},
        WindowCase{"other_gamma_only_sets_detail", gammaXml("rec709-xvycc", ""), {"Cam", Look::slog2, "old"}, {"Cam", Look::slog2, "rec709-xvycc"}},
        WindowCase{"primaries_alone_change_nothing", kPrimaries + "s-gamut3.cine\"", {}, {}},
        WindowCase{"first_gamma_counts", gammaXml("s-log3", "") + gammaXml("s-log2", ""), {}, {"unknown camera", Look::slog3, "s-log3"}},
        WindowCase{"primaries_anywhere_in_window", kPrimaries + "s-gamut3.cine\" ... " + kGamma + "s-log3\"", {}, {"unknown camera", Look::slog3cine, "s-log3"}},
        WindowCase{"gamma_without_closing_quote", "x" + kGamma + "S-LOG3", {}, {"unknown camera", Look::slog3, "s-log3"}},
        // Invalid UTF-8 next to a marker: an unfinished sequence right before it,
        // and bytes inside the value that become U+FFFD (one per maximal subpart).
        WindowCase{"invalid_utf8_around_model", "\xE2\x82" + kModel + "A\xFF" "B\xE2\x82\"\xF0", {},
                   camera("Sony A\uFFFDB\uFFFD")},
        WindowCase{"lead_bytes_before_each_marker",
                   "\xC3" + kGamma + "s-log3\"\xF0\x9F" + kPrimaries + "S-GAMUT3.CINE\xED\xA0\x80\"", {},
                   {"unknown camera", Look::slog3cine, "s-log3"}},
        WindowCase{"invalid_bytes_do_not_split_a_marker", "modelName=\xFF\"A\"", {}, {}},
        // Surrogate, overlong and out-of-range sequences: U+FFFD per maximal subpart.
        WindowCase{"ill_formed_sequences_in_a_value", kModel + "\xED\xA0\x80|\xC0\xAF|\xE0\x80\xAF|\xF4\x90\x80\x80|\xE2\x82" "A\"", {},
                   camera("Sony \uFFFD\uFFFD\uFFFD|\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD\uFFFD|\uFFFDA")},
        WindowCase{"value_cut_inside_a_sequence", kModel + "A\xC3", {}, camera("Sony A\uFFFD")},
        WindowCase{"multibyte_value_kept", kModel + "\xCE\xB1-7 \xE2\x84\xA2\"", {}, camera("Sony \u03B1-7 \u2122")},
        WindowCase{"gamma_lowercased_beyond_ascii", gammaXml("S-LOG3 \xC3\x89T\xC3\x89 \xCE\xA3", ""), {},
                   {"unknown camera", Look::slog3, "s-log3 \u00E9t\u00E9 \u03C3"}}),
    [](const testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Head and tail windows of generated files. Where markers sit proves which
// bytes were read: a value with no closing quote runs to the window's end, a
// marker cut by the window's edge is not found, only the first marker counts.

struct FileCase {
    const char* name;
    // Length of the whole file; bytes that no patch covers are zero.
    uint64_t size;
    // Applied in order, so a later patch overwrites an earlier one where they overlap. Each must
    // end within `size`.
    std::vector<std::pair<uint64_t, std::string>> patches;  // offset, bytes
    ClipInfo expected;
};

void writeFile(const fs::path& path, uint64_t size, const std::vector<std::pair<uint64_t, std::string>>& patches) {
    // The zero filler contains no quote, so a value left open is not closed by accident and runs
    // on to the end of the window.
    std::string bytes(size, '\0');
    for (const auto& [offset, text] : patches) bytes.replace(offset, text.size(), text);
    // A patch that runs past the end would make the string longer and shift the window limits the
    // cases rely on. A failure here leaves only this function; the calling test goes on.
    ASSERT_EQ(bytes.size(), size);
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before anything scans it. Binary mode keeps the offsets exact.
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// `marker` + `value` placed so that the value's last byte is at `lastByte`.
std::pair<uint64_t, std::string> endingAt(uint64_t lastByte, const std::string& marker, const std::string& value) {
    const std::string text = marker + value;
    // For example, endingAt(999, kModel, "TO-THE-END") has 11 + 10 = 21 bytes and starts at 999 +
    // 1 - 21 = 979. The arithmetic is unsigned, so the text must not be longer than lastByte + 1.
    return {lastByte + 1 - text.size(), text};
}

class ScanFile : public testing::TestWithParam<FileCase> {};

TEST_P(ScanFile, ReadsTheRightWindows) {
    TempDir dir;
    const fs::path path = dir.path() / "clip.bin";
    writeFile(path, GetParam().size, GetParam().patches);
    // Starts from the defaults, so whatever differs from them in the result came out of the file.
    ClipInfo info;
    scanCameraXml(path, info);
    EXPECT_EQ(info, GetParam().expected);
}

// Length of the head window and of the tail window. The tail starts at size - kWin: 8,500,000 in a
// file of 10,000,000 bytes, 2,500,000 in one of 4,000,000.
constexpr uint64_t kWin = 1'500'000;

// The tail is applied over the head finding by finding: a model only in the head survives a gamma
// in the tail, and an "hlg" in the tail replaces the detail but not the head's look. In the two
// cut-marker rows the marker starts 5 bytes before a window's edge, so "model" lies on one side
// and "Name=" on the other, and neither window holds it whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanFile,
    testing::Values(
        FileCase{"small_file_read_to_its_last_byte", 1000, {endingAt(999, kModel, "TO-THE-END")}, camera("Sony TO-THE-END")},
        FileCase{"exact_window_size_read_to_its_last_byte", kWin, {{10, kModel + "HEAD\""}, endingAt(kWin - 1, kGamma, "s-log3")},
                 {"Sony HEAD", Look::slog3, "s-log3"}},
        // Head 0…1,499,999 sees "s-log" and the model at 0; the tail 1…1,500,000
        // misses the model at 0, so finds the one at 100, and sees "s-log2".
        FileCase{"one_byte_more_gives_a_tail_from_offset_1", kWin + 1,
                 {{0, kModel + "AT-0\""}, {100, kModel + "AT-100\""}, endingAt(kWin, kGamma, "s-log2")},
                 {"Sony AT-100", Look::slog2, "s-log2"}},
        // The head's value stops at byte 1,499,999 although the file goes on;
        // findings in the middle are never seen.
        FileCase{"large_file_head_is_bytes_0_to_1499999", 10'000'000,
                 {endingAt(kWin - 1, kModel, "HEAD"), {kWin, "-MORE\""}, {5'000'000, kModel + "MIDDLE\""},
                  {5'000'100, kGamma + "s-log2\""}},
                 camera("Sony HEAD")},
        // A gamma marker ending just before 8,500,000 is not seen, the one at
        // 8,500,000 is; a model value reaches the file's last byte.
        FileCase{"large_file_tail_is_bytes_8500000_to_9999999", 10'000'000,
                 {endingAt(8'499'999, kGamma, "s-log3\""), {8'500'000, kGamma + "s-log2\""}, endingAt(9'999'999, kModel, "Z")},
                 {"Sony Z", Look::slog2, "s-log2"}},
        FileCase{"tail_overrides_head_per_finding", 4'000'000,
                 {{0, kModel + "HEAD\"" + kGamma + "s-log3\""}, {3'900'000, kGamma + "s-log2\""}},
                 {"Sony HEAD", Look::slog2, "s-log2"}},
        FileCase{"tail_without_a_look_keeps_the_heads", 4'000'000,
                 {{0, kGamma + "s-log3-cine\""}, {3'900'000, kGamma + "hlg\""}},
                 {"unknown camera", Look::slog3cine, "hlg"}},
        FileCase{"marker_across_the_heads_end_is_not_found", 4'000'000, {{kWin - 5, kModel + "CUT\""}}, {}},
        FileCase{"marker_across_the_tails_start_is_not_found", 4'000'000, {{4'000'000 - kWin - 5, kModel + "CUT\""}}, {}},
        FileCase{"empty_file", 0, {}, {}}),
    [](const testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

size_t openDescriptors() {
    // Iterating over /proc/self/fd opens a descriptor that is itself listed. It is there in the
    // count before and in the count after, so it does not disturb the comparison.
    return size_t(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST(ScanCameraXml, LeavesNothingOpenAndFindsNothingWhereNothingCanBeRead) {
    TempDir dir;
    // The tail of this file starts at 3,100,000 - 1,500,000 = 1,600,000, so the marker at
    // 3,000,000 lies in it and not in the head. This is the path that is really read, as opposed
    // to the missing file and the directory.
    writeFile(dir.path() / "big.bin", 3'100'000, {{3'000'000, kModel + "T\""}});
    // Taken after the file has been written and closed, so only the scans can change the count.
    const size_t before = openDescriptors();
    for (const fs::path& path : {dir.path() / "missing.mov", dir.path(), dir.path() / "big.bin"}) {
        // Values unlike the defaults, so that a scan which reset the struct on failure would be
        // noticed. For the readable file only the camera may change.
        ClipInfo info{"Cam", Look::pq, "", true};
        scanCameraXml(path, info);
        if (path == dir.path() / "big.bin")
            EXPECT_EQ(info, (ClipInfo{"Sony T", Look::pq, "", true}));
        else
            EXPECT_EQ(info, (ClipInfo{"Cam", Look::pq, "", true})) << path;
    }
    EXPECT_EQ(openDescriptors(), before);
}

// ---------------------------------------------------------------------------
// Whole clips.

struct ClipCase {
    const char* name;
    // Name of the environment variable that holds the folder, not the folder itself.
    const char* env;   // folder variable
    const char* file;
    ClipInfo expected;
};

class ReadClipInfo : public testing::TestWithParam<ClipCase> {};

TEST_P(ReadClipInfo, FindsCameraAndLook) {
    const std::string dir = envDir(GetParam().env);
    // An unset folder skips the test, but a folder that is set and lacks the file fails it below.
    // A run without the variables therefore passes without having checked a single clip of this
    // table.
    if (dir.empty()) GTEST_SKIP() << GetParam().env << " is not set";
    const fs::path path = fs::path(dir) / GetParam().file;
    ASSERT_TRUE(fs::exists(path)) << path;
    EXPECT_EQ(readClipInfo(path), GetParam().expected);
}

// These rows go through readClipInfo, so findings from the container and the tracks count as well
// as the XML. HLG and PQ tracks set the look and the hdr flag but leave the detail empty, since
// that text comes from a gamma value. Clips that name no camera expect "unknown camera", even
// where the look is known.
INSTANTIATE_TEST_SUITE_P(
    Clips, ReadClipInfo,
    testing::Values(
        ClipCase{"metadata_model", "KOLVEX_CLIPS", "meta.mov", camera("Test Cam 1")},
        // com.apple.quicktime.model first, then Org.Kolvex.CameraMODEL: the
        // later item wins, and it qualifies only once lowercased.
        ClipCase{"later_model_item_wins", "KOLVEX_CLIPS", "meta_two_models.mov", camera("Second Cam")},
        ClipCase{"hlg_track", "KOLVEX_CLIPS", "hevc_hlg.mov", {"unknown camera", Look::hlg, "", true}},
        ClipCase{"pq_track", "KOLVEX_CLIPS", "hevc_pq.mov", {"unknown camera", Look::pq, "", true}},
        ClipCase{"bt709_prores_track", "KOLVEX_CLIPS", "slog3_patches.mov", {"unknown camera", Look::normal, "", false, true}},
        ClipCase{"audio_only", "KOLVEX_CLIPS", "audio_only.mp4", {}},
        ClipCase{"iphone_hlg", "KOLVEX_MEDIA", "iphone14pro-hevc-hlg-dv84-rot90.mov", {"iPhone 14 Pro", Look::hlg, "", true}},
        ClipCase{"iphone_sdr", "KOLVEX_MEDIA", "iphonex-h264-p3-meta.mov", camera("iPhone X")},
        ClipCase{"android_hlg", "KOLVEX_MEDIA", "android14-hevc-hlg.mp4", {"unknown camera", Look::hlg, "", true}},
        ClipCase{"pq_in_the_stream_only", "KOLVEX_MEDIA", "hevc-pq-hdr10.mp4", {"unknown camera", Look::pq, "", true}},
        // The model comes from the XML in the meta box after the moov.
        ClipCase{"sony_xml", "KOLVEX_MEDIA", "sony-ilce7m2-xavcs-nrtxml.mp4", camera("Sony ILCE-7M2")},
        ClipCase{"header_only", "KOLVEX_MEDIA", "sony-a7-xavcs-moov-only.mp4", {}},
        // Cameras named where their files say it: GoPro's firmware item,
        // AVCHD's H.264 user data, Android's keys, QuickTime make and model.
        ClipCase{"gopro_hero5", "KOLVEX_MEDIA", "gopro-hero5-karma.mp4", camera("GoPro HERO5 Black")},
        ClipCase{"gopro_max", "KOLVEX_MEDIA", "gopro-max-heromode.mp4", camera("GoPro MAX")},
        ClipCase{"avchd_sony", "KOLVEX_MEDIA", "sony-ilce7m3-avchd.mts", camera("Sony ILCE-7M3")},
        ClipCase{"avchd_panasonic", "KOLVEX_MEDIA", "panasonic-aghmc151-avchd-trunc.mts", camera("Panasonic")},
        ClipCase{"android_keys", "KOLVEX_CLIPS", "android_keys.mp4", camera("Google Pixel 8")},
        ClipCase{"make_and_model", "KOLVEX_CLIPS", "make_model.mov", camera("DJI FC3582")},
        ClipCase{"no_camera_named", "KOLVEX_MEDIA", "pixel7-h264-rot180.mp4", {}},
        ClipCase{"not_a_movie_we_open", "KOLVEX_MEDIA", "malformed-free-box.mp4", {}}),
    [](const testing::TestParamInfo<ClipCase>& info) { return std::string(info.param.name); });

// A Sony clip without its XML (copied by another tool) is read from the
// sidecar the camera wrote beside it; XML in the clip itself comes first.
TEST(ReadClipInfoSidecar, SonyClipWithoutXmlIsReadFromItsSidecar) {
    // The steps build on each other in one directory: each readClipInfo call sees the sidecars as
    // the lines before it left them.
    TempDir dir;
    const test::Card card = test::makeCard("sony", dir.path());
    const fs::path clips = dir.path() / "PRIVATE/M4ROOT/CLIP";
    EXPECT_EQ(readClipInfo(clips / "C0002.MP4"), (ClipInfo{"Sony ILCE-7SM3", Look::slog3cine, "s-log3-cine"}));
    // This sidecar disagrees with the clip's own XML in the model and adds a gamma. The result has
    // neither, so a sidecar is not merged into what the clip itself says.
    test::writeText(clips / "C0001M01.XML", test::sonyXml("ILCE-7SM3", "s-log3", "S-Gamut3"));
    EXPECT_EQ(readClipInfo(clips / "C0001.MP4"), camera("Sony ILCE-7M2"));
    // Without the sidecar, the same clip is normal video of an unknown camera.
    fs::remove(clips / "C0002M01.XML");
    // The upper-case sidecar has to be gone before the lower-case one is written, or it could
    // still supply the answer. This check also proves that the earlier S-Log3 finding came from
    // the sidecar alone.
    EXPECT_EQ(readClipInfo(clips / "C0002.MP4"), ClipInfo{});
    // A sidecar named in small letters by a copying tool still counts.
    test::writeText(clips / "C0002m01.xml", test::sonyXml("ILCE-7M4", "s-log2", ""));
    // Model and gamma both differ from the removed sidecar's, so a result left over from the first
    // read would not pass.
    EXPECT_EQ(readClipInfo(clips / "C0002.MP4"), (ClipInfo{"Sony ILCE-7M4", Look::slog2, "s-log2"}));
}

TEST(ReadClipInfoFallback, MissingOrUnreadableFileGivesExactlyTheDefaults) {
    TempDir dir;
    // The second path is the temporary directory itself: it exists but cannot be read as a file.
    for (const fs::path& path : {dir.path() / "missing.mov", dir.path()}) {
        const ClipInfo info = readClipInfo(path);
        // Pins the default name's wording. Comparing with ClipInfo{} alone would pass whatever
        // that default was.
        EXPECT_EQ(info.camera, "unknown camera") << path;
        EXPECT_EQ(info, ClipInfo{}) << path;
    }
}

TEST(ReadClipInfoFallback, FileThatIsNoMovieIsStillScanned) {
    TempDir dir;
    const fs::path path = dir.path() / "notes.mov";
    // Plain zeros around the XML, with no movie structure. At 5000 bytes the file fits into one
    // window, so model, gamma and primaries are found together, and a movie reader that fails must
    // not end the search.
    writeFile(path, 5000, {{200, kModel + "ILCE-7SM3\"" + gammaXml("s-log3-cine", "s-gamut3.cine")}});
    EXPECT_EQ(readClipInfo(path), (ClipInfo{"Sony ILCE-7SM3", Look::slog3cine, "s-log3-cine"}));
}

}  // namespace
}  // namespace kolvex
