// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QDir>
#include <memory>

#include "analysis/clip_info.h"
#include "queue/path_text.h"
#include "ui/row_text.h"

namespace kolvex::ui {
namespace {

std::unique_ptr<Item> itemWith(const std::string& camera, Look detected, Look look) {
    auto item = std::make_unique<Item>(QStringLiteral("/videos/clip.mp4"));
    item->setInfo(ClipInfo{camera, detected, {}, false});
    item->setLook(look);
    return item;
}

TEST(CameraSentence, FollowsCameraLookAndChoice) {
    struct Case {
        std::string camera;
        Look detected, look;
        const char* sentence;
    };
    const Case cases[] = {
        // HDR is tested before the unknown camera.
        {"unknown camera", Look::hlg, Look::hlg, "Filmed with a phone in HDR. It will be turned into normal colours."},
        {"iPhone 16 Pro", Look::hlg, Look::hlg, "Filmed with iPhone 16 Pro in HDR. It will be turned into normal colours."},
        {"unknown camera", Look::normal, Look::normal,
         "We couldn't tell which camera filmed this. It will be treated as normal video."},
        {"Sony ILCE-7M4", Look::slog3cine, Look::slog3cine,
         "Filmed with Sony ILCE-7M4 in Sony S-Log3, a grey \"log\" look. It will be turned into normal colours."},
        {"Sony ILCE-7M4", Look::slog2, Look::slog2,
         "Filmed with Sony ILCE-7M4 in Sony S-Log2, a grey \"log\" look. It will be turned into normal colours."},
        {"Sony ILCE-7M4", Look::normal, Look::normal, "Filmed with Sony ILCE-7M4, in normal colours."},
        // Only the exact marker means unknown.
        {"Unknown Camera", Look::normal, Look::normal, "Filmed with Unknown Camera, in normal colours."},
        {"Sony ", Look::normal, Look::normal, "Filmed with Sony , in normal colours."},
        // Any other look than the detected one is the user's choice, whatever the camera.
        {"unknown camera", Look::normal, Look::vlog, "You chose: filmed in Panasonic V-Log, a grey \"log\" look."},
        {"Sony ILCE-7M4", Look::slog3cine, Look::normal, "You chose: filmed in normal colours."},
        {"unknown camera", Look::normal, Look::pq, "You chose: filmed in HDR."},
        {"Sony ILCE-7M4", Look::slog3cine, Look::slog3, "You chose: filmed in Sony S-Log3, a grey \"log\" look."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        EXPECT_EQ(cameraSentence(*itemWith(c.camera, c.detected, c.look)), QString::fromUtf8(c.sentence));
    }
}

TEST(SceneSentence, WaitsForTheGuessThenFollowsIt) {
    Item item(QStringLiteral("/videos/clip.mp4"));
    EXPECT_EQ(sceneSentence(item), QStringLiteral("Looking at the video…"));

    item.setGuess(SceneGuess{Scene::everyday, 0.1});
    item.setScene(Scene::everyday);
    EXPECT_EQ(sceneSentence(item), QStringLiteral("We don't see much snow in this video. Using Everyday."));
    item.setScene(Scene::snow);
    EXPECT_EQ(sceneSentence(item), QStringLiteral("You chose: Snow / ski."));

    item.setGuess(SceneGuess{Scene::snow, 0.375});
    EXPECT_EQ(sceneSentence(item), QStringLiteral("We see lots of snow in this video (about 38 % of the picture). Using Snow / ski."));
    item.setScene(Scene::everyday);
    EXPECT_EQ(sceneSentence(item), QStringLiteral("You chose: Everyday."));
}

TEST(OutName, ExpectedNameUntilTheResultIsThere) {
    struct Case {
        const char* source;
        const char* name;
    };
    const Case cases[] = {
        {"/v/clip.final.MP4", "clip.final_color.mov"},  // only the last extension goes
        {"/v/clip", "clip_color.mov"},
        {"/v/holiday.mov", "holiday_color.mov"},
        {"/v/.hidden.mp4", ".hidden_color.mov"},
        {"/v/my clip é.m4v", "my clip é_color.mov"},
        {"/v/caf\xe9.mp4", "caf\xef\xbf\xbd_color.mov"},  // a stray byte is shown as U+FFFD
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        Item item(pathText(QByteArray(c.source)));
        EXPECT_EQ(outName(item), QString::fromUtf8(c.name));
    }
    Item item(QStringLiteral("/v/holiday.mp4"));
    item.setResult(QStringLiteral("/v/holiday_color_3.mov"));  // the name the output really got
    EXPECT_EQ(outName(item), QStringLiteral("holiday_color_3.mov"));
}

// Folders as shown: the home folder as "~", a stray byte as U+FFFD.
// The codec the file gets: a ProRes source stays ProRes unless the choice is
// one of the other codecs.
TEST(FormatText, NamesTheCodecTheFileGets) {
    struct Case {
        OutputFormat format;
        bool prores;
        const char* text;
    };
    const Case cases[] = {
        {OutputFormat::hevc, false, "HEVC"},          {OutputFormat::hevc, true, "ProRes"},
        {OutputFormat::h264, true, "H.264"},          {OutputFormat::prores, false, "ProRes 422 HQ"},
        {OutputFormat::prores, true, "ProRes"},       {OutputFormat::dnxhr, true, "DNxHR HQX"},
    };
    for (const Case& c : cases) {
        Item item(QStringLiteral("/videos/clip.mov"));
        ClipInfo info;
        info.prores = c.prores;
        item.setInfo(info);
        item.setFormat(c.format);
        EXPECT_EQ(formatText(item), QString::fromUtf8(c.text)) << int(c.format) << " " << c.prores;
    }
}

TEST(DisplayFolder, ShortensHomeAndReplacesStrayBytes) {
    const QString home = QDir::homePath();
    EXPECT_EQ(displayFolder(home + QStringLiteral("/Movies")), QStringLiteral("~/Movies"));
    EXPECT_EQ(displayFolder(home + pathText(QByteArray("/caf\xe9"))), QStringLiteral("~/caf\uFFFD"));
    EXPECT_EQ(displayFolder(pathText(QByteArray("/mnt/card/\xff\xfe"))), QStringLiteral("/mnt/card/\uFFFD\uFFFD"));
}

// Rows of one file name are told apart by as much of their folders' ends as
// it takes for all of them; a name no other row has gets nothing.
TEST(TelltaleFolders, AsManyFolderNamesAsTellTheSameNamesApart) {
    struct Case {
        QStringList paths, hints;
    };
    const Case cases[] = {
        {{"/m/A/DCIM/100GOPRO/GOPR0001.MP4", "/m/B/DCIM/100GOPRO/GOPR0001.MP4", "/m/B/DCIM/100GOPRO/GOPR0002.MP4"},
         {"…/A/DCIM/100GOPRO", "…/B/DCIM/100GOPRO", ""}},
        // One name in three folders: all at the depth the closest pair needs.
        {{"/m/A/DCIM/100GOPRO/G.MP4", "/m/B/DCIM/100GOPRO/G.MP4", "/m/B/DCIM/101GOPRO/G.MP4"},
         {"…/A/DCIM/100GOPRO", "…/B/DCIM/100GOPRO", "…/B/DCIM/101GOPRO"}},
        {{"/day1/C0001.MP4", "/day2/C0001.MP4"}, {"/day1", "/day2"}},
        // A folder with no more names than that is shown whole.
        {{"/x/a/C.MP4", "/a/C.MP4"}, {"/x/a", "/a"}},
        {{"/m/x/a/C.MP4", "/a/C.MP4"}, {"…/x/a", "/a"}},
        // The file name counts with its case, as the rows show it.
        {{"/a/C.MP4", "/b/c.mp4"}, {"", ""}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paths.join(' ').toStdString());
        EXPECT_EQ(telltaleFolders(c.paths), c.hints);
    }
}

TEST(MenuLooks, ShippingLooksPlusTheDetectedOneInPlace) {
    const std::vector<Look> shipping = {Look::normal, Look::slog3cine, Look::slog3, Look::slog2, Look::appleLog,
                                        Look::vlog,   Look::flog,      Look::flog2, Look::nlog};
    struct Case {
        Look detected;
        std::vector<Look> menu;
    };
    std::vector<Look> withClog = shipping;
    withClog.push_back(Look::clog3);
    std::vector<Look> withPq = shipping;
    withPq.push_back(Look::pq);
    std::vector<Look> withHlg = shipping;
    withHlg.push_back(Look::hlg);
    const Case cases[] = {
        {Look::normal, shipping}, {Look::slog3, shipping}, {Look::clog3, withClog}, {Look::pq, withPq}, {Look::hlg, withHlg},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.detected)));
        Item item(QStringLiteral("/v/clip.mp4"));
        item.setInfo(ClipInfo{"unknown camera", c.detected, {}, false});
        // The menu follows what was detected, not the look in use.
        item.setLook(Look::vlog);
        EXPECT_EQ(menuLooks(item), c.menu);
    }
}

}  // namespace
}  // namespace kolvex::ui
