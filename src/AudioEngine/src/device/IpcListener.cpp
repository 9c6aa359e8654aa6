#include "device/IpcListener.h"

#include "moru/MrSystem.h"

namespace ipc {

void listener::start(std::shared_ptr<channel_base> ch, std::function<bool()> once) {
    stop();
    m_bStop.store(false);
    m_pChannel = std::move(ch);
    if (!m_pChannel) return;
    channel_base* raw = m_pChannel.get();
    m_Thread = std::thread([this, raw, once = std::move(once)]() mutable {
        tav_set_thread_name("vaz-ipc");
        while (!m_bStop.load(std::memory_order_acquire)) {
            if (!once() && (raw->stopped() || !raw->is_open())) break;
        }
    });
}

void listener::stop() {
    if (!m_pChannel) return;
    m_bStop.store(true, std::memory_order_release);
    m_pChannel->stop();
    if (m_Thread.joinable()) m_Thread.join();
    m_pChannel.reset();
}

}  // namespace ipc
