// SPDX-License-Identifier: GPL-3.0-or-later
// Memory cards as the cameras lay them out, made in a test's folder from the
// real camera files of tests/media, renamed as each camera names its files,
// with the proxies, thumbnails, sidecars and index files beside the clips.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kolvex::test {

namespace cardfs = std::filesystem;

inline cardfs::path mediaFolder() {
    const char* dir = std::getenv("KOLVEX_MEDIA");
    return dir ? cardfs::path(dir) : cardfs::path(KOLVEX_MEDIA_DIR);
}

inline void writeText(const cardfs::path& file, const std::string& text) {
    cardfs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

inline void copyMedia(const std::string& media, const cardfs::path& to) {
    cardfs::create_directories(to.parent_path());
    cardfs::copy_file(mediaFolder() / media, to, cardfs::copy_options::overwrite_existing);
}

// The Sony XML a camera writes beside a clip (and embeds in it): the model
// and, for a log profile, the capture gamma and primaries.
inline std::string sonyXml(const std::string& model, const std::string& gamma = "",
                           const std::string& primaries = "") {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<NonRealTimeMeta xmlns=\"urn:schemas-professionalDisc:nonRealTimeMeta:ver.2.00\">\n"
        "\t<Duration value=\"24\"/>\n"
        "\t<LtcChangeTable tcFps=\"25\" halfStep=\"false\">\n"
        "\t\t<LtcChange frameCount=\"0\" value=\"10150300\" status=\"increment\"/>\n"
        "\t</LtcChangeTable>\n"
        "\t<Device manufacturer=\"Sony\" modelName=\"" + model + "\" serialNo=\"4294967295\"/>\n";
    if (!gamma.empty())
        xml += "\t<AcquisitionRecord>\n\t\t<Group name=\"CameraUnitMetadataSet\">\n"
               "\t\t\t<Item name=\"CaptureGammaEquation\" value=\"" + gamma + "\"/>\n"
               "\t\t\t<Item name=\"CaptureColorPrimaries\" value=\"" + primaries + "\"/>\n"
               "\t\t</Group>\n\t</AcquisitionRecord>\n";
    return xml + "</NonRealTimeMeta>\n";
}

// The Sony clip without its embedded XML, as another tool copies it: the
// file cut before its last top-level box, the `meta` box that holds the XML.
inline void copySonyWithoutXml(const cardfs::path& to) {
    std::ifstream in(mediaFolder() / "sony-ilce7m2-xavcs-nrtxml.mp4", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 0, meta = bytes.size();
    while (at + 8 <= bytes.size()) {
        const auto byte = [&](size_t i) { return uint64_t(uint8_t(bytes[at + i])); };
        uint64_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        if (size == 1 && at + 16 <= bytes.size())  // a 64-bit size follows the type
            for (size_t i = 8; i < 16; ++i) size = (i == 8 ? 0 : size << 8) | byte(i);
        if (bytes.compare(at + 4, 4, "meta") == 0) meta = at;
        if (size < 8) break;
        at += size;
    }
    cardfs::create_directories(to.parent_path());
    std::ofstream(to, std::ios::binary) << bytes.substr(0, meta);
}

// The Sony clip with `xml` in place of the XML it embeds (its `meta` box after
// the index: handler, then the xml box).
inline void copySonyWithXml(const cardfs::path& to, const std::string& xml) {
    copySonyWithoutXml(to);
    std::ifstream in(mediaFolder() / "sony-ilce7m2-xavcs-nrtxml.mp4", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t meta = cardfs::file_size(to);
    const auto be32 = [](uint64_t v) {
        return std::string{char(v >> 24), char(v >> 16 & 0xff), char(v >> 8 & 0xff), char(v & 0xff)};
    };
    const auto at32 = [&](size_t at) {
        uint64_t v = 0;
        for (size_t i = 0; i < 4; ++i) v = v << 8 | uint8_t(bytes[at + i]);
        return v;
    };
    const std::string hdlr = bytes.substr(meta + 12, at32(meta + 12));
    const std::string xmlBox = be32(12 + xml.size()) + "xml " + std::string(4, '\0') + xml;
    std::ofstream(to, std::ios::binary | std::ios::app)
        << be32(12 + hdlr.size() + xmlBox.size()) + "meta" + std::string(4, '\0') + hdlr + xmlBox;
}

struct Card {
    const char* name;                    // the layout
    std::vector<std::string> originals;  // paths below the card's root, sorted
    int companions;                      // proxies and thumbnails on it
};

// Makes the card `name` in `root` and says what is on it.
inline Card makeCard(const std::string& name, const cardfs::path& root) {
    const auto text = [&](const std::string& file, const std::string& content = "index") {
        writeText(root / file, content);
    };
    if (name == "sony") {
        const std::string m4 = "PRIVATE/M4ROOT/";
        copyMedia("sony-ilce7m2-xavcs-nrtxml.mp4", root / (m4 + "CLIP/C0001.MP4"));
        text(m4 + "CLIP/C0001M01.XML", sonyXml("ILCE-7M2"));
        // A clip copied by another tool: its XML only beside it.
        copySonyWithoutXml(root / (m4 + "CLIP/C0002.MP4"));
        text(m4 + "CLIP/C0002M01.XML", sonyXml("ILCE-7SM3", "s-log3-cine", "S-Gamut3.Cine"));
        copyMedia("sony-ilce7m2-xavcs-nrtxml.mp4", root / (m4 + "SUB/C0001S03.MP4"));
        copyMedia("sony-ilce7m2-xavcs-nrtxml.mp4", root / (m4 + "SUB/C0002S03.MP4"));
        text(m4 + "THMBNL/C0001T01.JPG", "\xff\xd8\xff");
        text(m4 + "THMBNL/C0002T01.JPG", "\xff\xd8\xff");
        text(m4 + "MEDIAPRO.XML");
        text(m4 + "STATUS.BIN");
        text("AVF_INFO/AVIN0001.BNP");
        return {"sony", {m4 + "CLIP/C0001.MP4", m4 + "CLIP/C0002.MP4"}, 4};
    }
    if (name == "avchd") {
        const std::string bdmv = "PRIVATE/AVCHD/BDMV/";
        copyMedia("sony-ilce7m3-avchd.mts", root / (bdmv + "STREAM/00000.MTS"));
        copyMedia("panasonic-aghmc151-avchd-trunc.mts", root / (bdmv + "STREAM/00001.MTS"));
        for (const char* f : {"CLIPINF/00000.CPI", "CLIPINF/00001.CPI", "PLAYLIST/00000.MPL", "INDEX.BDM",
                              "MOVIEOBJ.BDM", "BACKUP/INDEX.BDM", "BACKUP/MOVIEOBJ.BDM", "BACKUP/PLAYLIST/00000.MPL"})
            text(bdmv + f);
        return {"avchd", {bdmv + "STREAM/00000.MTS", bdmv + "STREAM/00001.MTS"}, 0};
    }
    if (name == "gopro") {
        const std::string dcim = "DCIM/100GOPRO/";
        copyMedia("gopro-hero5-karma.mp4", root / (dcim + "GOPR0001.MP4"));
        copyMedia("gopro-hero5-karma.mp4", root / (dcim + "GOPR0001.LRV"));
        text(dcim + "GOPR0001.THM", "\xff\xd8\xff");
        copyMedia("gopro-max-heromode.mp4", root / (dcim + "GH010002.MP4"));
        copyMedia("gopro-max-heromode.mp4", root / (dcim + "GL010002.LRV"));
        text(dcim + "GH010002.THM", "\xff\xd8\xff");
        text("MISC/version.txt", "{}");
        return {"gopro", {dcim + "GH010002.MP4", dcim + "GOPR0001.MP4"}, 4};
    }
    if (name == "dji") {
        const std::string dcim = "DCIM/100MEDIA/";
        copyMedia("rotate-and-reflect.mp4", root / (dcim + "DJI_0001.MP4"));
        copyMedia("rotate-and-reflect.mp4", root / (dcim + "DJI_0001.LRF"));
        text(dcim + "DJI_0001.SRT", "1\n00:00:00,000 --> 00:00:00,033\nF/2.8, SS 100\n");
        text(dcim + "DJI_0002.JPG", "\xff\xd8\xff");
        return {"dji", {dcim + "DJI_0001.MP4"}, 1};
    }
    if (name == "iphone") {
        copyMedia("iphonex-h264-p3-meta.mov", root / "DCIM/100APPLE/IMG_0001.MOV");
        text("DCIM/100APPLE/IMG_0002.HEIC", "heic");
        return {"iphone", {"DCIM/100APPLE/IMG_0001.MOV"}, 0};
    }
    if (name == "android") {
        copyMedia("android14-hevc-hlg.mp4", root / "DCIM/Camera/PXL_20240209_202348123.mp4");
        copyMedia("android12-h264-4k60-rot90.mp4", root / "DCIM/Camera/PXL_20230316_152624456.mp4");
        text("DCIM/Camera/PXL_20240209_202350001.jpg", "\xff\xd8\xff");
        text("DCIM/.thumbnails/1707510228123.jpg", "\xff\xd8\xff");
        copyMedia("android14-hevc-hlg.mp4", root / "DCIM/.trashed/.trashed-1707510228-PXL_1.mp4");
        return {"android",
                {"DCIM/Camera/PXL_20230316_152624456.mp4", "DCIM/Camera/PXL_20240209_202348123.mp4"},
                0};
    }
    if (name == "canon") {
        copyMedia("pixel7-h264-rot180.mp4", root / "DCIM/100CANON/MVI_0001.MP4");
        text("DCIM/100CANON/MVI_0001.THM", "\xff\xd8\xff");
        text("DCIM/100CANON/IMG_0002.CR3", "raw");
        text("MISC/CANONMSC/M0100.CTG", "index");
        return {"canon", {"DCIM/100CANON/MVI_0001.MP4"}, 1};
    }
    if (name == "panasonic-fujifilm") {
        // One card of each kind would show nothing new: their DCIM folders
        // and the proxy folders they write, side by side.
        copyMedia("pixel7-h264-rot180.mp4", root / "DCIM/100_PANA/P1000001.MP4");
        copyMedia("rotate-and-reflect.mp4", root / "DCIM/100_PANA/PROXY/P1000001.MP4");
        copyMedia("iphone6-h264-gps-rot90.mov", root / "DCIM/100_FUJI/DSCF0001.MOV");
        copyMedia("rotate-and-reflect.mp4", root / "DCIM/100_FUJI/PROXY/DSCF0001.MP4");
        text("DCIM/100_FUJI/DSCF0002.RAF", "raw");
        text("PRIVATE/PANA_GRP/PAVC/LUMIX/PRG001.PRG");
        return {"panasonic-fujifilm", {"DCIM/100_FUJI/DSCF0001.MOV", "DCIM/100_PANA/P1000001.MP4"}, 2};
    }
    return {"", {}, 0};
}

inline const std::vector<std::string>& cardNames() {
    static const std::vector<std::string> names = {"sony",    "avchd", "gopro",  "dji",
                                                   "iphone",  "android", "canon", "panasonic-fujifilm"};
    return names;
}

}  // namespace kolvex::test
