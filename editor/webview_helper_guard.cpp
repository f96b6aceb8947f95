#include "editor/webview_helper_guard.h"

#include <juce_core/juce_core.h>

#if JUCE_LINUX
#include <csignal>
#include <dlfcn.h>
#include <fstream>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

namespace
{
// Per thread, so that forks made meanwhile by other threads of the program or the host are left
// alone. The child of a fork is a copy of the forking thread, and so sees that thread's value.
thread_local pid_t guardedParent = 0;

// Runs in the child right after fork: only calls that are safe there.
void armChild()
{
    if (guardedParent == 0)
        return;
    // Kept across the exec that follows in the standalone program.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != guardedParent)
        _exit(0); // the parent died before the line above took effect
}

// In the standalone program the helper is this program started again, and its web view keeps its
// cache and storage in folders named after the program's name. Before anything else runs there,
// that name becomes the one every other folder of ours uses.
struct HelperProgramName
{
    HelperProgramName()
    {
        // Plain library calls only: this runs before the framework is set up.
        std::ifstream file("/proc/self/cmdline", std::ios::binary);
        std::string first, second;
        if (!std::getline(file, first, '\0') || !std::getline(file, second, '\0') ||
            second != "--juce-gtkwebkitfork-child")
            return;
        if (auto* glib = dlopen("libglib-2.0.so.0", RTLD_LAZY | RTLD_GLOBAL))
            if (auto* setName = reinterpret_cast<void (*)(const char*)>(dlsym(glib, "g_set_prgname")))
                setName("ZEFPlugin");
    }
};
const HelperProgramName helperProgramName;
} // namespace

WebViewHelperGuard::WebViewHelperGuard()
{
    static std::once_flag registered;
    std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, armChild); });
    guardedParent = getpid();
}

WebViewHelperGuard::~WebViewHelperGuard()
{
    guardedParent = 0;
}
#else
WebViewHelperGuard::WebViewHelperGuard() = default;
WebViewHelperGuard::~WebViewHelperGuard() = default;
#endif
