/*
 * Admits, times and closes the page server's connections, each on its own worker thread.
 * ConnectionThreads stamps every accepted socket with an arrival number and time and runs it on a
 * free or new thread. PageServer then registers it with PageConnections::open, which may end the
 * longest-waiting connection of the same peer, or of all peers, to make room. A thread-local
 * connection id ties the later calls (handling, waiting, readBudget, streaming, close) to that
 * entry, so each must come from the thread that opened it. Entries move between waiting, handling
 * and streaming, and only a waiting one is held to the request deadline.
 */
#include "editor/page_connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace
{
using Milliseconds = std::chrono::milliseconds;

// Set by open and cleared by close on the worker thread. Arrival numbers start at 1, so 0 means
// this thread serves no registered connection and current() finds nothing.
thread_local std::uint64_t currentConnection = 0;
// The arrival of the connection the calling thread serves.
thread_local PageConnections::Arrival currentArrival;

void addressOf(int socket, bool peer, std::string& ip, int& port)
{
    // Fills in the peer or local address as text and port. On failure, or for a family other than
    // IPv4 and IPv6, ip is left empty and port 0.
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    ip.clear();
    port = 0;
    const int got = peer ? getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length)
                         : getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    if (got != 0)
        return;
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (address.ss_family == AF_INET)
    {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &v4->sin_addr, text.data(), text.size());
        port = ntohs(v4->sin_port);
    }
    else if (address.ss_family == AF_INET6)
    {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &v6->sin6_addr, text.data(), text.size());
        port = ntohs(v6->sin6_port);
    }
    ip = text.data();
}

// 1: ready, 0: the time ran out, -1: failed. Interrupted waits go on.
int waitFor(int socket, short events, Milliseconds timeout)
{
    // The deadline is fixed once, so a poll interrupted by a signal resumes with only the time
    // left. A negative remainder polls with 0, which checks readiness without waiting.
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        const auto left = std::chrono::duration_cast<Milliseconds>(until - std::chrono::steady_clock::now());
        pollfd entry{socket, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<Milliseconds::rep>(0, left.count())));
        // A poll result above 0 becomes 1; 0 and a -1 other than EINTR pass through.
        if (ready >= 0 || errno != EINTR)
            return ready > 0 ? 1 : ready;
    }
}

Milliseconds toMilliseconds(time_t seconds, time_t microseconds)
{
    // (30, 0) gives 30000 ms and (0, 250000) gives 250 ms; sub-millisecond microseconds are
    // dropped.
    return Milliseconds(seconds * 1000 + microseconds / 1000);
}

// One connection's socket as the library reads and writes it. Reads wait no longer than the
// connection's read budget, so a request trickled byte by byte still ends at its deadline.
class ConnectionStream final : public httplib::Stream
{
public:
    ConnectionStream(int socketToUse, PageConnections& connectionsToAsk, Milliseconds readLimit,
                     Milliseconds writeLimit)
        : sock(socketToUse)
        , connections(connectionsToAsk)
        , readTimeout(readLimit)
        , writeTimeout(writeLimit)
    {
    }

    bool is_readable() const override
    {
        // Bytes left in the buffer count as readable without touching the socket. Otherwise the
        // wait is cut to whatever remains of a waiting connection's request deadline.
        return buffered < filled || waitFor(sock, POLLIN, connections.readBudget(readTimeout)) > 0;
    }

    bool is_writable() const override
    {
        if (waitFor(sock, POLLOUT, writeTimeout) <= 0)
            return false;
        // Still open: nothing to read, or something that is not the end of the stream.
        if (waitFor(sock, POLLIN, Milliseconds(0)) == 0)
            return true;
        // A peer that has closed makes POLLIN ready with nothing to read: MSG_PEEK then returns 0
        // and the stream reports not writable, without consuming any byte.
        char probe = 0;
        return ::recv(sock, &probe, 1, MSG_PEEK) > 0;
    }

    ssize_t read(char* out, size_t size) override
    {
        // The 4096-byte buffer is refilled only once drained, and each call hands out at most what
        // is left of the current fill.
        if (buffered == filled)
        {
            if (!is_readable())
                return -1;
            const auto got = ::recv(sock, buffer.data(), buffer.size(), 0);
            // 0 (peer closed) or -1 (error) goes back unchanged, so the library ends the request.
            if (got <= 0)
                return got;
            buffered = 0;
            filled = static_cast<std::size_t>(got);
        }
        const auto count = std::min(size, filled - buffered);
        std::memcpy(out, buffer.data() + buffered, count);
        buffered += count;
        return static_cast<ssize_t>(count);
    }

    ssize_t write(const char* data, size_t size) override
    {
        if (waitFor(sock, POLLOUT, writeTimeout) <= 0)
            return -1;
        // MSG_NOSIGNAL stops a write to a closed peer from raising SIGPIPE. send may write fewer
        // bytes than asked, and that count goes back to the library.
        return ::send(sock, data, size, MSG_NOSIGNAL);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        addressOf(sock, true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        addressOf(sock, false, ip, port);
    }
    socket_t socket() const override { return sock; }

private:
    const int sock;
    PageConnections& connections;
    const Milliseconds readTimeout;
    const Milliseconds writeTimeout;
    std::array<char, 4096> buffer{};
    // buffered is the read position and filled the end of valid data; equal values mean the buffer
    // is empty.
    std::size_t buffered = 0;
    std::size_t filled = 0;
};
} // namespace

PageConnections::PageConnections(std::function<void()> onStreamEnded)
    : streamEnded(std::move(onStreamEnded))
{
}

PageConnections::Entry* PageConnections::current()
{
    // A linear search by the thread's id; every caller already holds lock.
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [](const Entry& entry) { return entry.id == currentConnection; });
    return found == entries.end() ? nullptr : &*found;
}

void PageConnections::end(Entry& entry)
{
    // ended removes the entry from every count, while it stays listed until its own thread calls
    // close. A stream also gets its flag set, so its provider returns false.
    entry.ended = true;
    if (entry.streamEnd != nullptr)
        entry.streamEnd->store(true);
    // A blocked wait returns at once; the socket stays open until its own thread closes it.
    ::shutdown(entry.socket, SHUT_RDWR);
}

PageConnections::Arrival PageConnections::arrived()
{
    // fetch_add returns the old count, so the first arrival is order 1.
    return {arrivals.fetch_add(1) + 1, Clock::now()};
}

bool PageConnections::olderThan(const Entry& entry, const Entry& other)
{
    // Equal timestamps fall back to arrival order, so two entries are never each older than the
    // other.
    return entry.since < other.since || (entry.since == other.since && entry.id < other.id);
}

bool PageConnections::open(int socket, Arrival arrival)
{
    Entry newcomer;
    newcomer.id = arrival.order;
    newcomer.socket = socket;
    newcomer.since = arrival.at;
    int port = 0;
    // The peer address is read before taking the lock, since it is a system call.
    addressOf(socket, true, newcomer.peer, port);

    const std::lock_guard guard(lock);
    // After endAll no new connection is admitted; the caller then shuts and closes the socket.
    if (closing)
        return false;
    const auto live = [this](const std::string* ofPeer)
    {
        return std::count_if(entries.begin(), entries.end(),
                             [ofPeer](const Entry& entry)
                             { return !entry.ended && (ofPeer == nullptr || entry.peer == *ofPeer); });
    };
    // The connection that has waited longest for its request, of the peer or of anyone.
    const auto oldestWaiting = [this](const std::string* ofPeer)
    {
        Entry* oldest = nullptr;
        for (auto& entry : entries)
            if (!entry.ended && entry.phase == Phase::waiting &&
                (ofPeer == nullptr || entry.peer == *ofPeer) &&
                (oldest == nullptr || olderThan(entry, *oldest)))
                oldest = &entry;
        return oldest;
    };
    // Checked first against the per-peer limit, then against the overall limit, so one newcomer
    // may end up to two connections, one in each scope.
    const std::string* const scopes[]{&newcomer.peer, nullptr};
    for (const auto* scope : scopes)
    {
        if (live(scope) < (scope != nullptr ? maxPerClient : maxConnections))
            continue;
        // A connection's thread may start after those of connections accepted later: the one
        // accepted first still goes first.
        auto* victim = oldestWaiting(scope);
        // Only waiting connections are ever ended. If none is waiting, or the newcomer arrived
        // before the chosen one, the newcomer is refused instead.
        if (victim == nullptr || olderThan(newcomer, *victim))
            return false;
        end(*victim);
    }
    entries.push_back(std::move(newcomer));
    // From here on this thread's calls refer to this entry.
    currentConnection = entries.back().id;
    return true;
}

void PageConnections::close()
{
    const std::lock_guard guard(lock);
    // Removes only this thread's entry; process_and_close_socket then shuts and closes the socket
    // itself.
    entries.remove_if([](const Entry& entry) { return entry.id == currentConnection; });
    currentConnection = 0;
}

void PageConnections::setPhase(Phase phase)
{
    const std::lock_guard guard(lock);
    if (auto* entry = current())
    {
        entry->phase = phase;
        // Every phase change restarts since, which both readBudget's deadline and the choice of
        // oldest waiting connection use.
        entry->since = Clock::now();
    }
}

void PageConnections::handling()
{
    setPhase(Phase::handling);
}

void PageConnections::waiting()
{
    setPhase(Phase::waiting);
}

std::chrono::milliseconds PageConnections::readBudget(std::chrono::milliseconds limit)
{
    const std::lock_guard guard(lock);
    const auto* entry = current();
    // Handling and streaming connections, and a thread without an entry, get the caller's limit
    // unchanged.
    if (entry == nullptr || entry->phase != Phase::waiting)
        return limit;
    // If requestDeadline were 10 s and the connection began waiting 4 s ago, a 30 s limit becomes
    // 6 s. Past the deadline the value is negative, and waitFor treats it as 0.
    const auto left = std::chrono::duration_cast<Milliseconds>(entry->since + requestDeadline - Clock::now());
    return std::min(limit, left);
}

std::shared_ptr<std::atomic<bool>> PageConnections::streaming()
{
    auto flag = std::make_shared<std::atomic<bool>>(false);
    bool endedOne = false;
    {
        const std::lock_guard guard(lock);
        auto* entry = current();
        // Without a registered entry the flag is returned but never set.
        if (entry == nullptr)
            return flag;
        entry->phase = Phase::streaming;
        entry->since = Clock::now();
        entry->streamEnd = flag;
        std::vector<Entry*> streams;
        for (auto& other : entries)
            if (!other.ended && other.phase == Phase::streaming)
                streams.push_back(&other);
        // Beyond maxStreams live streams, the one whose current phase began earliest is ended to
        // make room.
        if (streams.size() > static_cast<std::size_t>(maxStreams))
        {
            auto* oldest =
                *std::min_element(streams.begin(), streams.end(),
                                  [](const Entry* a, const Entry* b) { return a->since < b->since; });
            end(*oldest);
            endedOne = true;
        }
    }
    // streamEnded runs after the lock is released; it wakes PageBridge's streams so the ended one
    // sees its flag.
    if (endedOne)
        streamEnded();
    return flag;
}

void PageConnections::endAll()
{
    bool hadStreams = false;
    {
        const std::lock_guard guard(lock);
        closing = true;
        for (auto& entry : entries)
        {
            // A stream is told to end and ends itself, so its response completes; shutting its
            // socket here would race the last chunk.
            if (entry.streamEnd != nullptr)
            {
                hadStreams = true;
                entry.streamEnd->store(true);
            }
            else
            {
                end(entry);
            }
        }
    }
    if (hadStreams)
        streamEnded();
}

ConnectionThreads::ConnectionThreads(PageConnections& connectionsToWatch)
    : connections(connectionsToWatch)
{
}

void ConnectionThreads::enqueue(std::function<void()> task)
{
    // The server accepts a connection and enqueues its work at once: this is its arrival.
    const auto arrival = connections.arrived();
    {
        const std::lock_guard guard(lock);
        tasks.emplace_back(arrival, std::move(task));
        // A new thread starts only when queued tasks outnumber idle threads and fewer than
        // maxThreads exist; otherwise the task waits for a thread to free up.
        if (tasks.size() > idle && threads.size() < maxThreads)
            threads.emplace_back([this] { work(); });
    }
    available.notify_one();
}

void ConnectionThreads::shutdown()
{
    // Connections are ended first, so the tasks running on the threads return and the joins below
    // can finish.
    connections.endAll();
    {
        const std::lock_guard guard(lock);
        stopping = true;
    }
    available.notify_all();
    for (auto& thread : threads)
        thread.join();
}

void ConnectionThreads::work()
{
    for (;;)
    {
        std::function<void()> task;
        {
            std::unique_lock guard(lock);
            // idle counts the threads parked in the wait, which enqueue compares with the queue
            // length.
            ++idle;
            available.wait(guard, [this] { return stopping || !tasks.empty(); });
            --idle;
            if (tasks.empty())
                return; // stopping, and every queued connection was served
            // The arrival is stored thread-locally before the task runs, which is how
            // process_and_close_socket passes it to open.
            currentArrival = tasks.front().first;
            task = std::move(tasks.front().second);
            tasks.pop_front();
        }
        task();
    }
}

PageServer::PageServer(PageConnections& connectionsToWatch)
    : connections(connectionsToWatch)
{
}

bool PageServer::process_and_close_socket(socket_t socket)
{
    bool served = false;
    // A refused connection is closed at once, without reading any request.
    if (connections.open(socket, currentArrival))
    {
        ConnectionStream stream(socket, connections, toMilliseconds(read_timeout_sec_, read_timeout_usec_),
                                toMilliseconds(write_timeout_sec_, write_timeout_usec_));
        const Milliseconds keepAlive(keep_alive_timeout_sec_ * 1000);
        // The first request may come until its deadline (a client that connects and is then held
        // up, as on a busy machine, is still answered); each later one must start within the
        // keep-alive time. Up to the library's number of requests per connection, while the
        // server runs.
        for (auto left = keep_alive_max_count_; svr_sock_ != INVALID_SOCKET && left > 0; --left)
        {
            // The first request is held to PageConnections::requestDeadline and later ones to the
            // keep-alive time. Either shrinks to the remaining request deadline while the
            // connection is waiting.
            const auto wait = left == keep_alive_max_count_
                                  ? connections.readBudget(PageConnections::requestDeadline)
                                  : connections.readBudget(keepAlive);
            if (waitFor(socket, POLLIN, wait) <= 0)
                break;
            bool closed = false;
            // left == 1 asks the library to close the connection after this last allowed request.
            served = process_request(stream, left == 1, closed, {});
            if (!served || closed)
                break;
        }
        // Unregisters this thread's entry before the socket is shut, so endAll or another open can
        // no longer reach it.
        connections.close();
    }
    // Unregistered first, so no shutdown from another thread can reach a reused descriptor.
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
    return served;
}
