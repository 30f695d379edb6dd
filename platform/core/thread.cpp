#include "platform/core/thread.h"

#include <pthread.h>

#include <cstring>

void SetCurrentThreadName(const char* name)
{
    if (name == nullptr)
        return;
    char buf[16];
    std::strncpy(buf, name, sizeof(buf) - 1);
    buf[sizeof(buf) - 1] = '\0';
    pthread_setname_np(pthread_self(), buf);
}

void JoinThread(std::thread& t)
{
    if (t.joinable() && t.get_id() != std::this_thread::get_id())
        t.join();
}
