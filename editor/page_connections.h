#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// The page bridge's connections. Every connection runs on a thread of its own (threads are kept for
// reuse), so connections that idle, trickle their request or hold a stream open never keep another
// from being answered. The limits keep what a hostile local program can tie up bounded:
// - a request must arrive whole within requestDeadline of the connection being accepted or of the
//   last response on it, else the connection is closed;
// - each peer address holds at most maxPerClient connections, all peers together maxConnections: a
//   new connection beyond either closes the peer's (then anyone's) connection that has waited
//   longest for its request, itself included. Connections are aged from their acceptance, so
//   which one that is does not depend on which connection's thread happens to run first;
// - at most maxStreams streams are open: a new one ends the oldest (a page whose stream ended
//   reconnects and resumes after the last script it received).
class PageConnections
{
public:
    static constexpr int maxPerClient = 16;
    static constexpr int maxConnections = 64;
    static constexpr int maxStreams = 8;
    static constexpr std::chrono::seconds requestDeadline{30};

    // streamEnded is called (on any thread, with no lock of this object held) when a stream is told
    // to end, so its writer can wake up and see its flag.
    explicit PageConnections(std::function<void()> streamEnded);

    // When and in what order a connection was accepted.
    struct Arrival
    {
        std::uint64_t order = 0;
        std::chrono::steady_clock::time_point at;
    };
    // The accepting thread, as a connection is accepted.
    [[nodiscard]] Arrival arrived();

    // The connection's own thread, around the server's work on it. open returns false when the
    // connection is refused; close comes before the socket is closed.
    [[nodiscard]] bool open(int socket, Arrival arrival);
    void close();

    // The connection's own thread: its request arrived whole and is being answered; it is now a
    // stream (the flag turns true when the stream is to end); its response is out and it waits
    // for the next request.
    void handling();
    [[nodiscard]] std::shared_ptr<std::atomic<bool>> streaming();
    void waiting();

    // The connection's own thread: how long its next read may wait, at most `limit`; zero or less
    // once a request it waits for is overdue.
    [[nodiscard]] std::chrono::milliseconds readBudget(std::chrono::milliseconds limit);

    // Any thread: ends every connection and refuses new ones (the server is stopping).
    void endAll();

private:
    enum class Phase
    {
        waiting,
        handling,
        streaming
    };
    struct Entry
    {
        std::uint64_t id = 0;
        int socket = -1;
        std::string peer;
        Phase phase = Phase::waiting;
        std::chrono::steady_clock::time_point since;
        bool ended = false;
        std::shared_ptr<std::atomic<bool>> streamEnd;
    };
    using Clock = std::chrono::steady_clock;

    Entry* current(); // the calling thread's connection; lock held
    // Waited longer for its request than `other` (or as long, and accepted earlier).
    static bool olderThan(const Entry& entry, const Entry& other);
    static void end(Entry& entry);
    void setPhase(Phase phase);

    const std::function<void()> streamEnded;
    std::mutex lock;
    std::list<Entry> entries;
    std::atomic<std::uint64_t> arrivals{0};
    bool closing = false;
};

// The server's task queue: a thread per connection, kept for reuse when its connection ends, at
// most maxThreads (more connections wait for a thread; the limits above free them).
class ConnectionThreads final : public httplib::TaskQueue
{
public:
    static constexpr std::size_t maxThreads = 2 * PageConnections::maxConnections;

    explicit ConnectionThreads(PageConnections& connections);
    void enqueue(std::function<void()> task) override;
    void shutdown() override;

private:
    void work();

    PageConnections& connections;
    std::mutex lock;
    std::condition_variable available;
    std::list<std::pair<PageConnections::Arrival, std::function<void()>>> tasks;
    std::list<std::thread> threads;
    std::size_t idle = 0;
    bool stopping = false;
};

// The bridge's server: it serves each connection itself, through PageConnections and with reads
// that keep to the request deadline, and leaves the requests to the library.
class PageServer final : public httplib::Server
{
public:
    explicit PageServer(PageConnections& connections);

private:
    bool process_and_close_socket(socket_t socket) override;

    PageConnections& connections;
};
