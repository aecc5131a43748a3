#include "sim/LoopbackServer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <list>
#include <stdexcept>
#include <thread>

#include <httplib.h>

namespace sim {

namespace {

// A socket bound to `port` on 127.0.0.1 that never listens. It shares the port with the server's
// own socket (both reuse it, as the same user), so it can be bound before that one closes and the
// port is never free in between; a socket that does not ask to share it cannot bind it.
int holdPort(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("loopback server: no socket");
    int yes = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof(yes)) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        throw std::runtime_error("loopback server: port " + std::to_string(port) + " on 127.0.0.1 cannot be held");
    }
    return fd;
}

// Every connection on a thread of its own, where the library would queue it for a fixed pool of
// workers: answers held for a while (a slow back end) then never keep another request waiting for
// a free worker, and a control request is answered at once however many answers are held.
class ThreadPerConnection : public httplib::TaskQueue {
public:
    ~ThreadPerConnection() override { shutdown(); }

    void enqueue(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        reapFinished();
        auto done = std::make_shared<std::atomic<bool>>(false);
        workers_.push_back({std::thread([task = std::move(task), done] {
                                task();
                                *done = true;
                            }),
                            done});
    }

    // Called once the accept loop has ended; each connection ends on its own (a held answer is
    // cut short when the server stops).
    void shutdown() override {
        std::list<Worker> workers;
        {
            std::lock_guard lock(mutex_);
            workers.swap(workers_);
        }
        for (auto& worker : workers)
            if (worker.thread.joinable()) worker.thread.join();
    }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void reapFinished() {
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (!*it->done) {
                ++it;
                continue;
            }
            it->thread.join();
            it = workers_.erase(it);
        }
    }

    std::mutex mutex_;
    std::list<Worker> workers_;
};

}  // namespace

LoopbackServer::LoopbackServer() {
    default_.body = "{}";
    listen(0);
}

LoopbackServer::~LoopbackServer() {
    std::lock_guard lock(listenMutex_);
    stopListening();
    if (holdingSocket_ >= 0) ::close(holdingSocket_);
}

void LoopbackServer::listen(int port) {
    auto server = std::make_unique<httplib::Server>();
    // `body` and `form` as read; the parsed form of httplib is sorted by name, so forms are read
    // part by part to keep the order they were sent in.
    auto respond = [this](const httplib::Request& req, httplib::Response& res, std::string body,
                          std::vector<ReceivedRequest::FormField> form) {
        ReceivedRequest request;
        request.method = req.method;
        request.path = req.path;
        for (const auto& [key, value] : req.params) request.query.emplace_back(key, value);
        for (const auto& [key, value] : req.headers) request.headers.emplace_back(key, value);
        request.body = std::move(body);
        request.form = std::move(form);
        {
            std::lock_guard lock(mutex_);
            received_.push_back(request);
        }
        ScriptedResponse answer = answerFor(request);
        waitFor(answer.delay);
        res.status = answer.status;
        for (const auto& [key, value] : answer.headers) res.set_header(key, value);
        if (answer.body) res.set_content(*answer.body, answer.contentType);
    };
    auto handle = [respond](const httplib::Request& req, httplib::Response& res) { respond(req, res, req.body, {}); };
    auto handleRead = [respond](const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader& reader) {
        std::string body;
        std::vector<ReceivedRequest::FormField> form;
        if (req.is_multipart_form_data()) {
            reader(
                [&](const httplib::MultipartFormData& part) {
                    form.push_back({part.name, "", part.filename, part.content_type});
                    return true;
                },
                [&](const char* data, size_t length) {
                    if (!form.empty()) form.back().content.append(data, length);
                    return true;
                });
        } else {
            reader([&](const char* data, size_t length) {
                body.append(data, length);
                return true;
            });
        }
        respond(req, res, std::move(body), std::move(form));
    };
    const std::string any = ".*";
    server->Get(any, handle);
    server->Post(any, handleRead);
    server->Put(any, handleRead);
    server->Patch(any, handleRead);
    server->Delete(any, handle);
    server->set_keep_alive_max_count(1);
    server->new_task_queue = [] { return new ThreadPerConnection; };
    int bound = 0;
    if (port == 0) {
        bound = server->bind_to_any_port("127.0.0.1");
        if (bound <= 0) throw std::runtime_error("loopback server: no free port on 127.0.0.1");
    } else {
        if (!server->bind_to_port("127.0.0.1", port))
            throw std::runtime_error("loopback server: port " + std::to_string(port) + " on 127.0.0.1 cannot be bound again");
        bound = port;
    }
    {
        std::lock_guard lock(mutex_);
        stopped_ = false;
    }
    if (port == 0) port_ = bound;  // a resume listens on the port it had
    server_ = std::move(server);
    thread_ = std::thread([server = server_.get()] { server->listen_after_bind(); });
    // stop() is ignored until the accept loop runs: wait for it, or a quick test could hang on exit.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void LoopbackServer::stopListening() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    stopping_.notify_all();
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
}

void LoopbackServer::suspend() {
    std::lock_guard lock(listenMutex_);
    if (!server_) return;
    // Held before the listening socket closes: under `ctest -j` another test's server could
    // otherwise be given the port and take this one's requests.
    holdingSocket_ = holdPort(port_);
    stopListening();
}

void LoopbackServer::resume() {
    std::lock_guard lock(listenMutex_);
    if (server_) return;
    listen(port_);
    ::close(holdingSocket_);
    holdingSocket_ = -1;
}

bool LoopbackServer::suspended() const {
    std::lock_guard lock(listenMutex_);
    return !server_;
}

std::string LoopbackServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackServer::enqueue(ScriptedResponse response) {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(response));
}

void LoopbackServer::setDefault(ScriptedResponse response) {
    std::lock_guard lock(mutex_);
    default_ = std::move(response);
}

void LoopbackServer::on(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[path] = std::move(handler);
}

void LoopbackServer::onOther(Handler handler) {
    std::lock_guard lock(mutex_);
    otherHandler_ = std::move(handler);
}

std::vector<ReceivedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::size_t LoopbackServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return received_.size();
}

void LoopbackServer::clearRequests() {
    std::lock_guard lock(mutex_);
    received_.clear();
}

ScriptedResponse LoopbackServer::answerFor(const ReceivedRequest& request) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        if (auto found = handlers_.find(request.path); found != handlers_.end()) {
            handler = found->second;
        } else if (otherHandler_) {
            handler = otherHandler_;
        } else if (!queued_.empty()) {
            ScriptedResponse next = std::move(queued_.front());
            queued_.pop_front();
            return next;
        } else {
            return default_;
        }
    }
    return handler(request);
}

void LoopbackServer::releaseHeld() {
    {
        std::lock_guard lock(mutex_);
        ++releases_;
    }
    stopping_.notify_all();
}

void LoopbackServer::waitFor(std::chrono::milliseconds delay) {
    if (delay.count() <= 0) return;
    // Cut short when the server stops, so a test never waits for a late answer.
    std::unique_lock lock(mutex_);
    const auto releases = releases_;
    stopping_.wait_for(lock, delay, [&] { return stopped_ || releases_ != releases; });
}

int LoopbackServer::closedPort() {
    static const int port = [] {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) throw std::runtime_error("loopback server: no socket");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof(address);
        int bound = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            bound = ntohs(address.sin_port);
        // The socket is kept open on purpose: bound but not listening, connections are refused.
        if (bound == 0) {
            ::close(fd);
            throw std::runtime_error("loopback server: no free port on 127.0.0.1");
        }
        return bound;
    }();
    return port;
}

}  // namespace sim
