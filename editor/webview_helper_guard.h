#pragma once

// On Linux the web view lives in a helper process that the framework forks from the thread that
// creates the browser (in the standalone program it then starts this program again with
// "--juce-gtkwebkitfork-child"). The helper quits when its parent asks it to, but when the parent
// dies without asking (SIGKILL, a crash, a session end, a host that dies) it reads the closed pipe
// in an endless loop. While a WebViewHelperGuard lives, any fork made by this thread makes the child
// die with its parent, and a child whose parent is already gone ends at once.
class WebViewHelperGuard
{
public:
    WebViewHelperGuard();
    ~WebViewHelperGuard();
    WebViewHelperGuard(const WebViewHelperGuard&) = delete;
    WebViewHelperGuard& operator=(const WebViewHelperGuard&) = delete;
};
