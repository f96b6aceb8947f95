#pragma once

#include <juce_core/juce_core.h>

#if JUCE_LINUX || JUCE_BSD

#include <functional>

// Turns SIGTERM and SIGINT (a session ending, Ctrl+C in a terminal) into a call on the message
// thread, so the program ends through its normal shut-down and keeps the rig. Without it SIGTERM
// kills the process outright. The handler only writes a byte to a pipe that the message loop
// watches; everything else runs on the message thread.
//
// One at a time. Create and destroy on the message thread, after the message manager exists.
class SessionEndSignals
{
public:
    explicit SessionEndSignals(std::function<void()> onSessionEnd);
    ~SessionEndSignals();

    SessionEndSignals(const SessionEndSignals&) = delete;
    SessionEndSignals& operator=(const SessionEndSignals&) = delete;

private:
    void drainAndNotify(int fd);

    std::function<void()> onEnd;
    int readEnd = -1;
    int writeEnd = -1;
};

#endif
