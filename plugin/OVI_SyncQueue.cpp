#include "plugin/OVI_SyncQueue.h"

#include <atomic>

#include "BIGfile/BIG_File.h"
#include "platform/Thread.h"

namespace ORVEX {

struct OVI_SyncQueue::Job {
    // Set before the thread starts and read by it; the outcome is the
    // thread's until b_Ended, the caller's afterwards.
    std::unique_ptr<BIG::PendingWrite> p_Pending;
    bool b_Synced = false;
    std::string s_Error;
    std::atomic<bool> b_Ended{false};
    PLT::Thread thread;

    void Run() {
        b_Synced = p_Pending != nullptr && p_Pending->bSync(&s_Error);
        if (p_Pending == nullptr)
            s_Error = "no output was handed over to sync";
        // Closed here too: the close of a file just written may take a while.
        p_Pending.reset();
        b_Ended.store(true, std::memory_order_release);
    }
};

OVI_SyncQueue::OVI_SyncQueue() = default;

OVI_SyncQueue::~OVI_SyncQueue() {
    for (const auto& job : m_jobs) {
        if (job->thread.Joinable())
            job->thread.Join();
    }
}

void OVI_SyncQueue::Start(std::unique_ptr<BIG::PendingWrite> pending) {
    auto job = std::make_unique<Job>();
    job->p_Pending = std::move(pending);
    Job* raw = job.get();
    if (!job->thread.Start("output-sync", [raw] { raw->Run(); }))
        job->Run();
    m_jobs.push_back(std::move(job));
}

bool OVI_SyncQueue::bOldestEnded() const {
    return !m_jobs.empty() && m_jobs.front()->b_Ended.load(std::memory_order_acquire);
}

bool OVI_SyncQueue::bFinish(std::string* error) {
    if (m_jobs.empty()) {
        *error = "no sync is queued";
        return false;
    }
    std::unique_ptr<Job> job = std::move(m_jobs.front());
    m_jobs.pop_front();
    if (job->thread.Joinable())
        job->thread.Join();
    if (!job->b_Synced)
        *error = job->s_Error;
    return job->b_Synced;
}

}  // namespace ORVEX
