/*
 * Runs a batch from one descriptor to another, either on the caller's runner alone or spread over
 * worker threads, each owning an object made by makeObject. In parallel mode chunks from the
 * reader are queued to Workers in input order. CommitOldest takes them back in the same order, so
 * each chunk's answers are written after those before it. Because UseSystemSettings carries from
 * line to line, a worker starts each chunk with the last committed setting, which may be stale;
 * the writer compares the chunk's startSetting with what the previous chunk actually left, and on
 * a mismatch runs the chunk again on the caller's object. The first failure of any thread to make
 * its object, or to read or set its setting, stops the run.
 */
#include "batch_stream.h"

#include "apartment.h"
#include "batch_reader.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace numbrel {

namespace {

bool WriteAll(int fd, const char* data, size_t size)
{
    // Loops over partial writes and retries interrupted ones; any other error returns false, with
    // errno as write left it.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// A chunk of lines and what running them gave.
struct Job {
    BatchChunk chunk;
    std::string answers;
    long failed = 0;
    bool startSetting = false;  // UseSystemSettings when its first line ran
    bool endSetting = false;    // and after its last
    // Written by a worker under the Workers mutex; the writer waits on it.
    bool done = false;
};

// Runs the chunk's lines on `runner`'s object, whose setting is `setting`, and records it.
HRESULT RunJob(BatchRunner& runner, bool setting, Job& job)
{
    // Recorded before running, so that the writer can tell whether the chunk began from the right
    // setting.
    job.startSetting = setting;
    job.answers.clear();
    job.failed = runner.RunLines(job.chunk.Lines(), job.answers);
    // The too-long line comes after all of the chunk's whole lines, so its error answer goes last
    // and counts as one failed line.
    if (job.chunk.tooLongLineAfter) {
        AppendErrorLine(job.answers, E_INVALIDARG, "line too long");
        ++job.failed;
    }
    // The setting after the chunk's last line is the next chunk's expected start; failing to read
    // it fails the job, not a line.
    return runner.Client().GetSetting(job.endSetting);
}

HRESULT SettingFailure(CallFailure& failure, HRESULT hr)
{
    return Fail(failure, hr, "UseSystemSettings");
}

BatchOutcome RunOnOneThread(BatchReader& reader, int output, BatchRunner& runner)
{
    BatchOutcome outcome;
    Job job;
    // With a single object the setting carries from chunk to chunk with no checking, and each
    // chunk's answers are written as soon as it has run.
    while (!reader.AtEnd()) {
        if (!reader.Next(job.chunk)) {
            outcome.stop = BatchOutcome::Stop::Read;
            outcome.error = errno;
            return outcome;
        }
        job.answers.clear();
        outcome.failedLines += runner.RunLines(job.chunk.Lines(), job.answers);
        if (job.chunk.tooLongLineAfter) {
            AppendErrorLine(job.answers, E_INVALIDARG, "line too long");
            ++outcome.failedLines;
        }
        if (!WriteAll(output, job.answers.data(), job.answers.size())) {
            outcome.stop = BatchOutcome::Stop::Write;
            outcome.error = errno;
            return outcome;
        }
    }
    return outcome;
}

// The threads that run chunks, each on an object of its own, and the queue they take them from.
class Workers {
public:
    // committed_ starts as the caller's object's setting, so the first chunks run with it.
    Workers(const BatchObjectMaker& makeObject, bool setting) : makeObject_(makeObject), committed_(setting) {}
    ~Workers() { Stop(); }

    // Starts `count` threads and waits until each has made its object. Returns false, with the
    // reason in `failure`, when one could not.
    bool Start(unsigned count, CallFailure& failure)
    {
        for (unsigned i = 0; i < count; ++i) {
            try {
                // A thread that cannot be created is reported as E_OUTOFMEMORY; threads already
                // started are joined later by Stop.
                threads_.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                Fail(failure, E_OUTOFMEMORY, "thread");
                return false;
            }
        }
        std::unique_lock lock(mutex_);
        // Every thread counts itself started, including one that failed, so this wait ends; only
        // then is the first recorded failure checked.
        finished_.wait(lock, [&] { return started_ == count; });
        if (FAILED(failure_.code)) {
            failure = failure_;
            return false;
        }
        return true;
    }

    void Submit(Job* job)
    {
        {
            const std::lock_guard lock(mutex_);
            queue_.push_back(job);
        }
        work_.notify_one();
    }

    // Waits until `job` has run; returns false, with the reason in `failure`, when a thread could
    // not read or set its object's setting.
    bool Wait(const Job& job, CallFailure& failure)
    {
        std::unique_lock lock(mutex_);
        // A failure on any thread ends the wait as well, even for a job still running or one that
        // will never run.
        finished_.wait(lock, [&] { return job.done || FAILED(failure_.code); });
        if (FAILED(failure_.code)) {
            failure = failure_;
            return false;
        }
        return true;
    }

    // The setting the lines before the next chunk to start leave, as far as the writer knows it.
    void Commit(bool setting) { committed_.store(setting, std::memory_order_relaxed); }

    void Stop()
    {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
            // Queued jobs are dropped unrun and keep done false; after Stop nothing waits on them.
            queue_.clear();
        }
        work_.notify_all();
        // Stop may run twice, from Stopped and then from the destructor; the second call finds no
        // threads to join.
        for (std::thread& thread : threads_)
            thread.join();
        threads_.clear();
    }

private:
    void Record(const CallFailure& failure)
    {
        const std::lock_guard lock(mutex_);
        if (SUCCEEDED(failure_.code))
            failure_ = failure;
    }

    void Work()
    {
        // Each thread enters its own apartment and makes its own object there, and only that
        // thread uses the object.
        const Apartment apartment;
        ArithmeticClient client;
        CallFailure failure;
        bool setting = false;
        HRESULT hr = FAILED(apartment.Result()) ? Fail(failure, apartment.Result(), "CoInitializeEx")
                                                : makeObject_(client, failure);
        if (SUCCEEDED(hr)) {
            hr = client.GetSetting(setting);
            if (FAILED(hr))
                SettingFailure(failure, hr);
        }
        {
            const std::lock_guard lock(mutex_);
            // Counted whether or not the object was made, so that Start's wait on started_ ends.
            ++started_;
            if (FAILED(hr) && SUCCEEDED(failure_.code))
                failure_ = failure;
        }
        finished_.notify_all();
        // A thread without an object takes no jobs; Start reports its failure.
        if (FAILED(hr))
            return;

        BatchRunner runner(client);
        while (true) {
            Job* job = nullptr;
            {
                std::unique_lock lock(mutex_);
                work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (stopping_)
                    return;
                job = queue_.front();
                queue_.pop_front();
            }
            // Relaxed ordering suffices: a stale value only starts the chunk with the wrong
            // setting, and CommitOldest detects that through startSetting and reruns it.
            const bool wanted = committed_.load(std::memory_order_relaxed);
            // The object is set only when its own setting differs, for example after lines of the
            // last chunk it ran changed it.
            hr = wanted == setting ? S_OK : client.PutSetting(wanted);
            if (SUCCEEDED(hr)) {
                setting = wanted;
                hr = RunJob(runner, setting, *job);
                // Tracks this object's actual setting for its next job, which can differ from
                // committed_.
                setting = job->endSetting;
            }
            if (FAILED(hr)) {
                SettingFailure(failure, hr);
                Record(failure);
            }
            {
                const std::lock_guard lock(mutex_);
                // Set even after a failure, and under the lock so that Wait's predicate sees it.
                job->done = true;
            }
            finished_.notify_all();
        }
    }

    const BatchObjectMaker& makeObject_;
    std::atomic<bool> committed_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable finished_;
    std::deque<Job*> queue_;
    unsigned started_ = 0;
    bool stopping_ = false;
    CallFailure failure_;
};

class ParallelRun {
public:
    ParallelRun(BatchReader& reader, int output, BatchRunner& runner, const BatchObjectMaker& makeObject, bool setting)
        : reader_(reader), output_(output), runner_(runner), workers_(makeObject, setting), setting_(setting)
    {
    }

    BatchOutcome Run(unsigned jobs)
    {
        if (!workers_.Start(jobs, outcome_.failure))
            return Stopped(BatchOutcome::Stop::Object);
        // Enough chunks ahead that no thread waits for the writer, few enough to bound memory.
        const size_t maxInFlight = 2 * static_cast<size_t>(jobs);
        while (true) {
            // Commits when the window is full (for example 8 chunks with 4 jobs), when the next
            // read would wait, or at the end to drain; Ready is true at the end, hence the
            // separate AtEnd test.
            if (!inFlight_.empty() && (inFlight_.size() >= maxInFlight || !reader_.Ready() || reader_.AtEnd())) {
                // The oldest chunk's answers go out first; none are held back over a read that waits.
                if (!CommitOldest())
                    return outcome_;
                continue;
            }
            if (reader_.AtEnd())
                break;
            // A spare job keeps its chunk buffer and answer string, so steady running reuses them.
            std::unique_ptr<Job> job = TakeSpare();
            if (!reader_.Next(job->chunk)) {
                outcome_.error = errno;
                return Stopped(BatchOutcome::Stop::Read);
            }
            // A chunk with no whole lines and no too-long marker, such as the rest of a skipped
            // line or an incomplete line now carried, needs no run.
            if (job->chunk.size == 0 && !job->chunk.tooLongLineAfter) {
                spare_.push_back(std::move(job));
                continue;
            }
            // Reset before Submit, whose lock hands it to the worker.
            job->done = false;
            workers_.Submit(job.get());
            inFlight_.push_back(std::move(job));
        }
        workers_.Stop();
        return outcome_;
    }

private:
    std::unique_ptr<Job> TakeSpare()
    {
        if (spare_.empty())
            return std::make_unique<Job>();
        std::unique_ptr<Job> job = std::move(spare_.back());
        spare_.pop_back();
        return job;
    }

    BatchOutcome Stopped(BatchOutcome::Stop stop)
    {
        workers_.Stop();
        outcome_.stop = stop;
        return outcome_;
    }

    bool CommitOldest()
    {
        // Taken in submission order, so answers go out in input order.
        std::unique_ptr<Job> job = std::move(inFlight_.front());
        inFlight_.pop_front();
        // On failure, Stopped joins the threads before `job` is freed at the end of this function.
        if (!workers_.Wait(*job, outcome_.failure)) {
            Stopped(BatchOutcome::Stop::Object);
            return false;
        }
        // For example, chunk 1 ends with "UseSystemSettings true", but chunk 2 started while
        // committed_ still held false; its startSetting false differs from setting_ true, so it
        // runs again here with true, replacing its answers, failure count and endSetting.
        if (job->startSetting != setting_) {
            // Run with a setting the chunk before did not leave: run again as it should have been.
            HRESULT hr = runner_.Client().PutSetting(setting_);
            if (SUCCEEDED(hr))
                hr = RunJob(runner_, setting_, *job);
            if (FAILED(hr)) {
                SettingFailure(outcome_.failure, hr);
                Stopped(BatchOutcome::Stop::Object);
                return false;
            }
        }
        setting_ = job->endSetting;
        // Committed after any rerun, so chunks that workers take later start from the corrected
        // setting.
        workers_.Commit(setting_);
        outcome_.failedLines += job->failed;
        if (!WriteAll(output_, job->answers.data(), job->answers.size())) {
            outcome_.error = errno;
            Stopped(BatchOutcome::Stop::Write);
            return false;
        }
        // Returned to the spare pool only after its answers are written.
        spare_.push_back(std::move(job));
        return true;
    }

    BatchReader& reader_;
    int output_;
    BatchRunner& runner_;
    Workers workers_;
    bool setting_;  // UseSystemSettings after the last chunk written
    std::deque<std::unique_ptr<Job>> inFlight_;
    std::vector<std::unique_ptr<Job>> spare_;
    BatchOutcome outcome_;
};

}  // namespace

BatchOutcome RunBatchStream(int input, int output, BatchRunner& runner, unsigned jobs,
                            const BatchObjectMaker& makeObject)
{
    BatchReader reader(input);
    // With zero or one job everything runs on the caller's runner, with no threads.
    if (jobs <= 1)
        return RunOnOneThread(reader, output, runner);
    bool setting = false;
    // The caller's object's setting is where the first chunk starts, both for the workers and for
    // reruns.
    const HRESULT hr = runner.Client().GetSetting(setting);
    if (FAILED(hr)) {
        BatchOutcome outcome;
        outcome.stop = BatchOutcome::Stop::Object;
        SettingFailure(outcome.failure, hr);
        return outcome;
    }
    ParallelRun run(reader, output, runner, makeObject, setting);
    return run.Run(jobs);
}

}  // namespace numbrel
