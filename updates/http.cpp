#include "updates/http.h"

#include <curl/curl.h>

#include <strings.h>
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

namespace platform {

namespace {

bool curlReady() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct UrlDeleter {
    void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Received {
    std::string body;
};

// Refuses the transfer the moment the body would pass the limit, so nothing beyond it is ever kept.
size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* received = static_cast<Received*>(user);
    const size_t n = size * count;
    if (n > kMaxBody - received->body.size()) return 0;  // curl ends the transfer with a write error
    received->body.append(data, n);
    return n;
}

// Parses url and keeps it only when it is a complete http:// or https:// address.
std::unique_ptr<CURLU, UrlDeleter> httpAddress(const std::string& url) {
    if (url.empty() || url.find('\0') != std::string::npos) return nullptr;
    std::unique_ptr<CURLU, UrlDeleter> address(curl_url());
    if (!address || curl_url_set(address.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return nullptr;
    char* scheme = nullptr;
    if (curl_url_get(address.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr) {
        return nullptr;
    }
    const bool http = strcasecmp(scheme, "http") == 0 || strcasecmp(scheme, "https") == 0;
    curl_free(scheme);
    if (!http) return nullptr;
    char* host = nullptr;
    if (curl_url_get(address.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) return nullptr;
    const bool hasHost = host[0] != '\0';
    curl_free(host);
    if (!hasHost) return nullptr;
    return address;
}

HttpResult send(const std::string& url, int timeoutSeconds) {
    using Clock = std::chrono::steady_clock;
    HttpResult result;
    auto address = httpAddress(url);
    if (!address || !curlReady()) return result;

    // curl reads a time-out of 0 as "none"; keep t within whole seconds that cannot overflow below.
    const long t = std::clamp(timeoutSeconds, 1, 24 * 3600);
    const auto deadline = Clock::now() + std::chrono::seconds(t + 5);

    std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, "Accept: application/json"));
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi || !headers) return result;

    Received received;
    CURL* h = easy.get();
    bool ok = curl_easy_setopt(h, CURLOPT_CURLU, address.get()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
    // Nothing stored is used: no ~/.netrc, no cookie engine (left off), no connection kept for later.
    ok = ok && curl_easy_setopt(h, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED)) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, t * 1000L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, t * 1000L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBody)) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_WRITEDATA, &received) == CURLE_OK;
    // No signals from a background thread of a host, and never wait for a stuck name lookup on clean-up.
    ok = ok && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK;
    if (!ok || curl_multi_add_handle(multi.get(), h) != CURLM_OK) return result;

    // Driven here rather than by curl_easy_perform so the outer t + 5 s limit holds whatever curl does.
    bool done = false;
    CURLcode code = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
                done = true;
                code = msg->data.result;
            }
        }
        if (done || running == 0) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        if (curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::min<long long>(left, 1000)), nullptr) !=
            CURLM_OK) {
            break;
        }
    }

    long status = 0;
    if (done && code == CURLE_OK && curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status > 0 &&
        !(status >= 300 && status <= 399) && received.body.size() <= kMaxBody) {
        result.status = static_cast<int>(status);
        result.body = std::move(received.body);
    }
    curl_multi_remove_handle(multi.get(), h);
    return result;
}

}  // namespace

HttpResult getJson(const std::string& url, int timeoutSeconds) {
    return send(url, timeoutSeconds);
}

bool mayUseNetwork() {
    static const bool allowed = [] { return true; }();
    return allowed;
}

}  // namespace platform
