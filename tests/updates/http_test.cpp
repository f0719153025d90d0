/*
 * Runs platform::getJson against real servers on the loopback interface and checks both what the
 * caller gets back and what the server saw. Most tests start a LocalHttpServer with a handler that
 * builds the reply, call getJson with a time limit in seconds, then compare the result with the
 * server's record of requests, connections or failed replies. A complete HTTP answer keeps its
 * status and body, 404 and 500 included, while a refusal, timeout or malformed reply must give
 * status 0 and an empty body. The certificate test instead spawns openssl as child processes,
 * using the small process and socket helpers placed just before it.
 */
#include "updates/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "support/local_http_server.h"
#include "support/temp_folder.h"

// posix_spawnp takes the child's environment as an argument, and POSIX leaves it to the program to
// declare this variable.
extern char** environ;

namespace {

using sorvotest::HttpReply;
using sorvotest::HttpRequest;
using sorvotest::LocalHttpServer;
using sorvotest::reply;
using Framing = HttpReply::Framing;
using Clock = std::chrono::steady_clock;

class HttpGet : public ::testing::Test {
protected:
    // Runs before each HttpGet test: with a proxy in between, the loopback servers would no longer
    // see the requests and connections that the tests count.
    void SetUp() override { sorvotest::dropProxySettings(); }
};

TEST_F(HttpGet, ReportsStatusAndBodyAsSent) {
    LocalHttpServer server([](const HttpRequest& req) {
        if (req.target == "/feed.json") return reply(200, R"({"a":1})");
        if (req.target == "/empty") return reply(200, "");
        if (req.target == "/broken") return reply(500, "oops");
        // Also serves the "/missing" case, which has no branch of its own.
        return reply(404, "no such page");
    });
    struct Case {
        const char* path;
        int status;
        const char* body;
    } cases[] = {
        {"/feed.json", 200, R"({"a":1})"},
        {"/empty", 200, ""},
        {"/missing", 404, "no such page"},
        {"/broken", 500, "oops"},
    };
    // The 500 case must keep its body "oops", and the empty 200 differs from a failed request only
    // by its status.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto res = platform::getJson(server.url(c.path), 5);
        EXPECT_EQ(res.status, c.status);
        EXPECT_EQ(res.body, c.body);
    }
}

TEST_F(HttpGet, SendsOneGetAskingForJsonWithNothingStored) {
    // A cookie offered by the first answer and credentials in ~/.netrc must never come back.
    const auto home = std::filesystem::temp_directory_path() / ("sorvo-http-home-" + std::to_string(::getpid()));
    // The process id in the name keeps test processes running at the same time out of each other's
    // folder.
    std::filesystem::create_directories(home);
    const char* oldHome = std::getenv("HOME");
    // Copied before setenv, which may invalidate the pointer getenv returned; afterwards oldHome
    // is only tested for null.
    const std::string savedHome = oldHome ? oldHome : "";
    ::setenv("HOME", home.c_str(), 1);
    LocalHttpServer server([](const HttpRequest&) {
        HttpReply r = reply(200, "{}");
        r.headers.emplace_back("Set-Cookie", "session=abc; Path=/");
        // Allows an hour of caching, so a client with a cache could answer the second call without
        // asking the server.
        r.headers.emplace_back("Cache-Control", "max-age=3600");
        return r;
    });
    {
        // The inner block closes the stream, so the credentials are on disk before the first
        // request.
        std::ofstream netrc(home / ".netrc");
        netrc << "machine 127.0.0.1 login user password secret\n";
    }
    std::filesystem::permissions(home / ".netrc",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    EXPECT_EQ(platform::getJson(server.url("/feed.json"), 5).status, 200);
    EXPECT_EQ(platform::getJson(server.url("/feed.json"), 5).status, 200);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);  // the second is not served from a cache
    // Two calls, two connections: none is kept open and reused by the next call.
    EXPECT_EQ(server.connections(), 2);
    for (const auto& req : requests) {
        EXPECT_EQ(req.method, "GET");
        EXPECT_EQ(req.target, "/feed.json");
        EXPECT_EQ(req.header("Accept"), "application/json");
        EXPECT_EQ(req.header("Cookie"), "");
        EXPECT_EQ(req.header("Authorization"), "");
        EXPECT_EQ(req.header("Content-Length"), "");
    }
    // A HOME that was unset goes back to unset, not to an empty string.
    if (oldHome)
        ::setenv("HOME", savedHome.c_str(), 1);
    else
        ::unsetenv("HOME");
    std::filesystem::remove_all(home);
}

TEST_F(HttpGet, RedirectsGiveNoAnswerAndAreNotFollowed) {
    LocalHttpServer target([](const HttpRequest&) { return reply(200, R"({"moved":true})"); });
    const std::string elsewhere = target.url("/feed.json");
    LocalHttpServer server([&](const HttpRequest& req) {
        // The path carries the status to send: "/301" without its slash becomes 301.
        HttpReply r = reply(std::stoi(req.target.substr(1)), "see elsewhere");
        r.headers.emplace_back("Location", elsewhere);
        return r;
    });
    for (const char* path : {"/301", "/302", "/307", "/308"}) {
        SCOPED_TRACE(path);
        const auto res = platform::getJson(server.url(path), 5);
        EXPECT_EQ(res.status, 0);
        EXPECT_EQ(res.body, "");
    }
    // The target would have answered 200, so a count of zero shows that the Location header was
    // not acted on.
    EXPECT_EQ(target.connections(), 0);
}

TEST_F(HttpGet, BodyLimitIsExactly65536Bytes) {
    // The framing matters because only Content-Length announces the size in advance; with chunks
    // or read-until-close the client has to count bytes as they arrive. A status of 0 marks the
    // bodies over the limit.
    struct Case {
        const char* name;
        std::size_t size;
        Framing framing;
        int status;
    } cases[] = {
        {"65536 with length", 65536, Framing::ContentLength, 200},
        {"65536 chunked", 65536, Framing::Chunked, 200},
        {"65536 until close", 65536, Framing::Close, 200},
        {"65537 with length", 65537, Framing::ContentLength, 0},
        {"65537 chunked", 65537, Framing::Chunked, 0},
        {"65537 until close", 65537, Framing::Close, 0},
        {"404 over the limit", 70000, Framing::Chunked, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string body(c.size, 'x');
        LocalHttpServer server([&](const HttpRequest&) {
            // Only the 70000-byte case is sent as 404; the 65537-byte ones go out as 200 although
            // their expected result is 0. The limit thus has to win over either status.
            HttpReply r = reply(c.status == 0 && c.size == 70000 ? 404 : 200, body);
            r.framing = c.framing;
            return r;
        });
        const auto res = platform::getJson(server.url("/big"), 5);
        EXPECT_EQ(res.status, c.status);
        // An oversized body must be dropped whole, not cut to the first 65536 bytes.
        EXPECT_EQ(res.body.size(), c.status == 0 ? 0u : c.size);
        if (c.status != 0) {
            EXPECT_EQ(res.body, body);
        }
    }
}

TEST_F(HttpGet, StopsReadingAsSoonAsTheLimitIsPassed) {
    // Far more than any socket buffer holds: the reply only fails to go out when the client hangs up early.
    const std::string huge(32u << 20, 'x');
    // Content-Length is left out here, since a client could refuse a declared size from the
    // headers without reading the body.
    for (Framing framing : {Framing::Close, Framing::Chunked}) {
        LocalHttpServer server([&](const HttpRequest&) {
            HttpReply r = reply(200, huge);
            r.framing = framing;
            return r;
        });
        const auto res = platform::getJson(server.url("/huge"), 10);
        EXPECT_EQ(res.status, 0);
        EXPECT_EQ(res.body, "");
        // The server finishes its side separately from the client, so the failure count is read
        // only after the reply has ended.
        ASSERT_TRUE(server.waitForReplies(1));
        EXPECT_EQ(server.repliesFailed(), 1);
    }
}

TEST_F(HttpGet, ServerThatNeverAnswersTimesOutWithinTheLimit) {
    LocalHttpServer server([](const HttpRequest&) {
        HttpReply r;
        r.silent = true;
        return r;
    });
    const int t = 1;
    const auto start = Clock::now();
    const auto res = platform::getJson(server.url("/slow"), t);
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.body, "");
    // The request did arrive, so the status of 0 comes from waiting for an answer and not from a
    // failed connection.
    EXPECT_EQ(server.requests().size(), 1u);
    // With t = 1 the accepted range is 0.9 s up to 6 s: a little slack for timer rounding below,
    // and plenty for a loaded machine above.
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    EXPECT_LT(elapsed, std::chrono::seconds(t + 5));
}

TEST_F(HttpGet, AnswerSlowerThanTheTimeOutIsDropped) {
    LocalHttpServer server([](const HttpRequest&) {
        HttpReply r = reply(200, "{}");
        // 2.5 s against a limit of 1 s: the reply itself is valid, so only its lateness can make
        // the result 0.
        r.delay = std::chrono::milliseconds(2500);
        return r;
    });
    const auto start = Clock::now();
    const auto res = platform::getJson(server.url("/late"), 1);
    EXPECT_EQ(res.status, 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(6));
}

TEST_F(HttpGet, RefusesAnythingButHttpAddressesWithoutConnecting) {
    LocalHttpServer server([](const HttpRequest&) { return reply(200, "{}"); });
    const std::string port = std::to_string(server.port());
    // Many entries carry the live server's port, so a client that guessed a scheme or tolerated a
    // bad character would show up in the connection count. The last entry gives its length, 3,
    // because a plain literal would end at the NUL byte and lose the "x".
    const std::string refused[] = {
        "",
        "not a url",
        "127.0.0.1:" + port + "/feed.json",
        "//127.0.0.1:" + port + "/feed.json",
        "ftp://127.0.0.1:" + port + "/feed.json",
        "gopher://127.0.0.1:" + port + "/feed.json",
        "dict://127.0.0.1:" + port + "/feed.json",
        "telnet://127.0.0.1:" + port,
        "file:///etc/hostname",
        "http://",
        "http:///feed.json",
        "http://127.0.0.1:" + port + "/a b",
        "http://127.0.0.1:" + port + "/\n",
        std::string("http://127.0.0.1:") + port + std::string("/\0x", 3),
    };
    for (const auto& url : refused) {
        // PrintToString escapes the newline and the NUL, which keeps the failure message readable.
        SCOPED_TRACE(::testing::PrintToString(url));
        const auto res = platform::getJson(url, 2);
        EXPECT_EQ(res.status, 0);
        EXPECT_EQ(res.body, "");
    }
    // Has to come before the upper-case request below, which does connect.
    EXPECT_EQ(server.connections(), 0);
    // The scheme's letter case does not matter.
    EXPECT_EQ(platform::getJson("HTTP://127.0.0.1:" + port + "/feed.json", 2).status, 200);
}

TEST_F(HttpGet, NothingListeningGivesNoAnswer) {
    int port = 0;
    {
        // Lives only in this block, to supply a port number whose server is gone by the time of
        // the request.
        LocalHttpServer server([](const HttpRequest&) { return HttpReply{}; });
        port = server.port();
    }
    const auto res = platform::getJson("http://127.0.0.1:" + std::to_string(port) + "/", 2);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.body, "");
}

TEST_F(HttpGet, AnswerThatIsNotHttpGivesNoAnswer) {
    // The cases fail at different stages: no status line at all, a status code of 99, and a body
    // that ends after 2 of the 10 bytes announced.
    struct Case {
        const char* name;
        std::string raw;
    } cases[] = {
        {"bare body", "{\"a\":1}\n"},
        {"status of two digits", "HTTP/1.1 99 Odd\r\nContent-Length: 2\r\n\r\n{}"},
        {"shorter than its length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpServer server([&](const HttpRequest&) {
            HttpReply r;
            r.raw = c.raw;
            return r;
        });
        const auto res = platform::getJson(server.url("/"), 2);
        EXPECT_EQ(res.status, 0);
        EXPECT_EQ(res.body, "");
    }
}

// Runs a program (found on PATH) with its output discarded; its process id, or -1.
pid_t spawnQuiet(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The pointers borrow from args, which outlives the spawn call; the cast is needed because
    // posix_spawnp wants char* entries, though it does not modify them.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions are carried out in the child, so the test's own output stays as it is.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawnp reports failure through its return value and may leave pid unspecified, hence
    // the reset to -1. On success the caller has to reap the child with waitpid.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Binds to port 0, which makes the kernel choose a port, and reads the choice back with
// getsockname. The socket is closed before returning so that another process can bind the port;
// the result is -1 if either call fails.
int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
}

// Attempts a TCP connection to the loopback port and closes it at once, with no TLS handshake. A
// refused connection gives false, so it can be polled while a server starts.
bool accepting(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

TEST_F(HttpGet, UntrustedCertificateGivesNoAnswer) {
    // A local TLS server (openssl s_server) with a self-signed certificate for 127.0.0.1.
    TempFolder folder;
    const std::string key = (folder / "key.pem").string(), cert = (folder / "cert.pem").string();
    const pid_t maker = spawnQuiet({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert, "-days",
                                    "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    ASSERT_GT(maker, 0) << "openssl is needed (tools/setup.sh installs it)";
    int status = 0;
    // The key and certificate must be complete before s_server reads them, so the first child is
    // waited for here.
    ASSERT_EQ(::waitpid(maker, &status, 0), maker);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const int port = freeLoopbackPort();
    ASSERT_GT(port, 0);
    // With -www the server answers a GET with a status page, which the check at the end relies on
    // for its 200.
    const pid_t server = spawnQuiet(
        {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", cert, "-key", key, "-www"});
    ASSERT_GT(server, 0);
    // Start-up is polled every 20 ms for at most 60 s, then checked once more so that a server
    // that never came up is reported as such.
    const auto limit = Clock::now() + std::chrono::seconds(60);
    while (!accepting(port) && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(accepting(port)) << "openssl s_server did not start";

    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
    const auto res = platform::getJson(url, 5);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.body, "");

    // The same server answers a client that skips verification, so the refusal above is the certificate's.
    CURL* h = curl_easy_init();
    ASSERT_NE(h, nullptr);
    long code = 0;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Two separate checks are switched off: the certificate chain here, and the host name on the
    // next line.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // The unary plus turns the lambda into a plain function pointer, which the variadic
    // curl_easy_setopt needs. Returning size * n reports all bytes as consumed; a smaller count
    // would make curl abort the transfer.
    curl_easy_setopt(
        h, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
    EXPECT_EQ(curl_easy_perform(h), CURLE_OK);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_cleanup(h);
    EXPECT_EQ(code, 200);

    ::kill(server, SIGTERM);
    ::waitpid(server, &status, 0);
}

// Asked twice, so an answer that changed after the first call would fail too.
TEST(NetworkPermission, IsGrantedOnThisPlatform) {
    EXPECT_TRUE(platform::mayUseNetwork());
    EXPECT_TRUE(platform::mayUseNetwork());
}

}  // namespace
