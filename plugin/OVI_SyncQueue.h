// Finishes outputs off the writing thread: their last held pages reach the
// files, the files reach the disk, the files close.
//
// An output moves into place only once its files are on the disk: a crash
// right after the move must not leave, where the previous bigfile stood, a
// file whose blocks were never written. Writing an output's last pages and
// waiting for the disk cost tens of milliseconds per output, which the
// writer spends on the next output when they happen here: each queued output
// is finished on a thread of its own, and the caller takes them back oldest
// first, moving each output into place once bFinish has said its files
// reached the disk.
//
// Threads: Start, bOldestEnded, bFinish and the destructor belong to one
// thread, the caller's. The files must not be removed or moved until their
// bFinish.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace BIG {
class PendingWrite;
}

namespace ORVEX {

class OVI_SyncQueue {
public:
    OVI_SyncQueue();
    // Waits for every queued sync.
    ~OVI_SyncQueue();
    OVI_SyncQueue(const OVI_SyncQueue&) = delete;
    OVI_SyncQueue& operator=(const OVI_SyncQueue&) = delete;

    // Queues the write, sync and close of `pending`'s files. When no thread
    // can be started, does it before returning.
    void Start(std::unique_ptr<BIG::PendingWrite> pending);
    // True when the oldest queued sync has ended: its bFinish does not wait.
    bool bOldestEnded() const;
    // Waits for the oldest queued sync and takes it. False, with the file and
    // the reason in `*error`, when a file could not be written or synced, or
    // when nothing is queued.
    bool bFinish(std::string* error);

private:
    struct Job;
    std::deque<std::unique_ptr<Job>> m_jobs;
};

}  // namespace ORVEX
