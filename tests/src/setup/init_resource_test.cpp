// The start-up resource download against a loopback server: the 74 files in their order with
// encoded names, nothing fetched twice, and every kind of failure counted without a file left
// under its name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/http_server.hpp"
#include "fakes/in_process_app.hpp"
#include "setup/init_resource.hpp"

namespace {

namespace fs = std::filesystem;
namespace http = kelvo::platform::http;
namespace res = nv_screenshot_lib::setup::init_resource;
using kelvo::fakes::HttpServer;

constexpr const char* kStatic = "/zu-vurerodudu/static";

struct TempDir {
    fs::path path;
    TempDir() {
        char name[] = "/tmp/kelvo-resources-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempDir() { fs::remove_all(path); }
};

// Short waits: a stalled server is given up on within a second.
http::Limits quick_limits() {
    http::Limits l;
    l.connect_timeout = std::chrono::seconds(5);
    l.low_speed_bytes = 1;
    l.low_speed_time = std::chrono::seconds(1);
    l.total_timeout = std::chrono::seconds(20);
    l.max_body_bytes = 64 * 1024;
    return l;
}

base::Status run(const fs::path& local, const HttpServer& server,
                 http::Limits limits = quick_limits()) {
    auto done = asio::co_spawn(fw::runtime().executor(),
                               res::download_resources(local, server.origin() + kStatic, limits),
                               asio::use_future);
    EXPECT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return done.get();
}

// The request path of each file, as sent.
std::vector<std::string> expected_paths() {
    std::vector<std::string> paths;
    const std::string base = kStatic;
    for (const auto& r : res::all_resources(""))
        paths.push_back(r.url ? base + *r.url : res::resource_url(r, base).value());
    return paths;
}

fs::path target(const fs::path& local, const res::DownloadResource& r) {
    return local / res::kind_folder(r.kind) / r.name;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Every file of the folders, temporary ones included.
std::set<std::string> files_below(const fs::path& local) {
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(local))
        if (e.is_regular_file()) out.insert(fs::relative(e.path(), local).string());
    return out;
}

// A server with every file, each answering its own path as its body.
void serve_all(HttpServer& server) {
    for (const auto& path : expected_paths()) server.answer(path, {200, "body of " + path});
}

TEST(ResourceDownload, AnEmptyFolderFetchesEveryFileInOrderAndTheNextRunNothing) {
    TempDir local;
    HttpServer server;
    serve_all(server);
    kelvo::fakes::LogCapture log;
    ASSERT_TRUE(run(local.path, server).ok());

    const auto paths = expected_paths();
    ASSERT_EQ(paths.size(), 74u);
    std::vector<std::string> asked;
    for (const auto& head : server.heads()) asked.push_back(head.substr(4, head.find(' ', 4) - 4));
    EXPECT_EQ(asked, paths);
    // Names as the address standard writes them: UTF-8 percent-encoded, "@" as it is.
    EXPECT_EQ(paths[0], std::string(kStatic) + "/wrappers/MacBookPro13.png");
    EXPECT_EQ(paths[6], std::string(kStatic) + "/fonts/ttf/SourceHanSansCN-ExtraLight.otf");
    EXPECT_EQ(paths[34], std::string(kStatic) + "/fonts/ttf/Aa%E5%89%91%E8%B1%AA%E4%BD%93.ttf");
    EXPECT_EQ(paths[36], std::string(kStatic) + "/fonts/fontPreview/T2.png");
    EXPECT_EQ(paths[58], std::string(kStatic) + "/fonts/fontPreview/T24.png");
    EXPECT_EQ(paths[59], std::string(kStatic) + "/overlays/xr/xr24@4x.png");
    EXPECT_EQ(paths[73], std::string(kStatic) + "/overlays/hd/hd2@4x.png");

    std::size_t i = 0;
    for (const auto& r : res::all_resources("")) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(read_file(target(local.path, r)), "body of " + paths[i++]);
    }
    EXPECT_EQ(files_below(local.path).size(), 74u);  // and no temporary file
    const auto lines = log.lines();
    const std::vector<std::string> head(lines.begin(), lines.begin() + 5);
    EXPECT_EQ(head, (std::vector<std::string>{
                        "INFO 创建目录: " + (local.path / "Wrappers").string(),
                        "INFO 创建目录: " + (local.path / "Assets/ttf").string(),
                        "INFO 创建目录: " + (local.path / "Assets/fontPreview").string(),
                        "INFO 创建目录: " + (local.path / "Assets/overlays").string(),
                        "INFO 需要下载的资源数量: 74",
                    }));
    EXPECT_EQ(lines[5], "INFO 开始下载资源: " + server.url(paths[0]) + " -> " +
                            (local.path / "Wrappers/MacBookPro13.png").string());
    EXPECT_EQ(lines[6], "INFO 资源下载完成: MacBookPro13.png");
    EXPECT_EQ(lines[7], "INFO 资源下载成功: MacBookPro13.png");
    EXPECT_EQ(lines.back(), "INFO 资源初始化完成: 成功 74 个, 失败 0 个");

    log.clear();
    ASSERT_TRUE(run(local.path, server).ok());
    EXPECT_EQ(server.requests(), 74);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO 所有资源已存在，跳过下载"}));
}

TEST(ResourceDownload, EveryFailureIsCountedAndLeavesNoFileUnderItsName) {
    TempDir local;
    HttpServer server;
    serve_all(server);
    const auto paths = expected_paths();
    using Stall = HttpServer::Stall;
    // Index into the lists: a frame, fonts, previews and a sticker, each failing its own way.
    server.answer(paths[1], {404, "not here"});
    server.answer(paths[7], {204, ""});
    server.answer(paths[8], {206, "part"});
    HttpServer::Answer cut{200, std::string(20000, 'c')};
    cut.cut_after = 5000;
    server.answer(paths[20], cut);
    server.answer(paths[40], {200, std::string(100 * 1024, 'b')});  // beyond the size limit
    HttpServer::Answer silent{200, "never"};
    silent.stall = Stall::BeforeHead;
    server.answer(paths[60], silent);
    HttpServer::Answer stops{200, "then nothing"};
    stops.stall = Stall::AfterHead;
    server.answer(paths[70], stops);
    // A file that is there, whatever it holds, is not fetched.
    fs::create_directories(local.path / "Assets/ttf");
    std::ofstream(local.path / "Assets/ttf/DIN-Bold.otf");

    kelvo::fakes::LogCapture log;
    ASSERT_TRUE(run(local.path, server).ok());
    EXPECT_EQ(server.requests(), 73);
    const auto all = res::all_resources("");
    const std::vector<std::size_t> failing{1, 7, 8, 20, 40, 60, 70};
    for (auto i : failing) {
        SCOPED_TRACE(all[i].name);
        EXPECT_FALSE(fs::exists(target(local.path, all[i])));
    }
    EXPECT_EQ(files_below(local.path).size(), 74u - failing.size());  // no temporary file

    EXPECT_TRUE(log.has("INFO 需要下载的资源数量: 73"));
    EXPECT_TRUE(log.has("ERROR 资源下载失败 MacBookPro14.png: 下载失败，状态码: 404 Not Found"));
    EXPECT_TRUE(
        log.has("ERROR 资源下载失败 SourceHanSansCN-Light.otf: 下载失败，状态码: 204 No "
                "Content"));
    EXPECT_TRUE(
        log.has("ERROR 资源下载失败 SourceHanSansCN-Normal.otf: 下载失败，状态码: 206 "
                "Partial Content"));
    EXPECT_TRUE(log.has("INFO 资源初始化完成: 成功 66 个, 失败 7 个"));
    EXPECT_EQ(log.lines().back(),
              "WARN 下载失败的资源: [\"MacBookPro14.png\", \"SourceHanSansCN-Light.otf\", "
              "\"SourceHanSansCN-Normal.otf\", \"Alibaba-PuHuiTi-Light.otf\", \"T6.png\", "
              "\"xr31.png\", \"zs15.png\"]");

    // The next run asks for exactly the failed files again.
    serve_all(server);
    const int before = server.requests();
    log.clear();
    ASSERT_TRUE(run(local.path, server).ok());
    EXPECT_EQ(server.requests() - before, static_cast<int>(failing.size()));
    EXPECT_EQ(log.lines().back(), "INFO 资源初始化完成: 成功 7 个, 失败 0 个");
}

TEST(ResourceDownload, FoldersInTheWay) {
    HttpServer server;
    serve_all(server);
    {
        // A file where the frames' folder belongs: the frames are fetched and fail to be written.
        TempDir local;
        std::ofstream(local.path / "Wrappers") << "not a folder";
        kelvo::fakes::LogCapture log;
        ASSERT_TRUE(run(local.path, server).ok());
        EXPECT_TRUE(log.has("INFO 资源初始化完成: 成功 68 个, 失败 6 个"));
        EXPECT_EQ(read_file(local.path / "Wrappers"), "not a folder");
    }
    {
        // A folder that cannot be made: nothing is fetched, the run fails with the reason.
        TempDir local;
        fs::create_directories(local.path / "Wrappers");
        std::ofstream(local.path / "Assets") << "a file";
        const int before = server.requests();
        auto s = run(local.path, server);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error(), (local.path / "Assets/ttf").string() + ": Not a directory");
        EXPECT_EQ(server.requests(), before);
    }
    auto empty = run(fs::path(), server);
    ASSERT_FALSE(empty.ok());
}

TEST(ResourceDownload, APresetWithoutItsAddressFails) {
    const res::DownloadResource preset{"xr24.png", std::nullopt, res::ResourceKind::OverlayPreset};
    auto url = res::resource_url(preset, "http://h");
    ASSERT_FALSE(url.ok());
    EXPECT_EQ(url.error(), "OverlayPreset 资源缺少 URL");
}

}  // namespace
