#include "engine/render/guiwaker.h"

#include "platform/ui/postcall.h"

#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

CGuiWaker::CGuiWaker(std::function<void()> fn) : m_fn(std::move(fn))
{
    m_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_fd >= 0) {
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { OnReadable(); });
    }
}

CGuiWaker::~CGuiWaker()
{
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

void CGuiWaker::Wake()
{
    if (m_fd < 0) {
        // No eventfd (descriptors exhausted): a queued call does the same.
        PostCall(this, [this] { m_fn(); });
        return;
    }
    const uint64_t one = 1;
    ssize_t n;
    do {
        n = ::write(m_fd, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
    // EAGAIN: the counter is full, so a wake is pending anyway.
}

void CGuiWaker::OnReadable()
{
    uint64_t count = 0;
    ssize_t n;
    do {
        n = ::read(m_fd, &count, sizeof count);
    } while (n < 0 && errno == EINTR);
    m_fn();
}
