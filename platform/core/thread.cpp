#include "platform/core/thread.h"

#include <pthread.h>

#include <cstring>
#include <mutex>
#include <vector>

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

namespace {

struct RetiredThread {
    std::thread thread;
    std::function<bool()> ended;
    std::function<void()> stop;
};

class RetiredThreads {
public:
    ~RetiredThreads() { JoinAll(); }
    void Add(RetiredThread r)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_threads.push_back(std::move(r));
    }
    // Takes out the threads to join (the ended ones, or all), so that no
    // join runs under the lock.
    std::vector<RetiredThread> Take(bool all)
    {
        std::vector<RetiredThread> out;
        std::lock_guard<std::mutex> g(m_lock);
        for (auto it = m_threads.begin(); it != m_threads.end();) {
            if (all || !it->ended || it->ended()) {
                out.push_back(std::move(*it));
                it = m_threads.erase(it);
            } else {
                ++it;
            }
        }
        return out;
    }
    // Until none is left: a thread that ends may retire another as it
    // goes (a file check whose location hands its share context to the
    // freeing thread), which must not outlive the program's end.
    void JoinAll()
    {
        for (;;) {
            std::vector<RetiredThread> all = Take(true);
            if (all.empty())
                return;
            for (RetiredThread& r : all)
                if (r.stop)
                    r.stop();
            for (RetiredThread& r : all)
                JoinThread(r.thread);
        }
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_threads.size();
    }

private:
    std::mutex m_lock;
    std::vector<RetiredThread> m_threads;
};

RetiredThreads& Retired()
{
    static RetiredThreads threads;
    return threads;
}

}  // namespace

void RetireThread(std::thread t, std::function<bool()> ended, std::function<void()> stop)
{
    ReapRetiredThreads();
    if (!t.joinable())
        return;
    if (!ended || ended()) {
        JoinThread(t);  // it has ended but for its return
        return;
    }
    Retired().Add({std::move(t), std::move(ended), std::move(stop)});
}

void ReapRetiredThreads()
{
    for (RetiredThread& r : Retired().Take(false))
        JoinThread(r.thread);
}

void JoinRetiredThreads()
{
    Retired().JoinAll();
}

size_t RetiredThreadCount()
{
    return Retired().Count();
}
