/*
 * Keeps logged DllMain calls in one process-wide vector behind a single mutex, so any thread may
 * record while a test reads; Calls returns a copy made under the lock, and Clear empties the
 * vector.
 */
#include "module_test_log.h"

#include <mutex>

namespace {

std::mutex lock;
std::vector<module_test_log::EntryCall> calls;

}  // namespace

void module_test_log::Record(const EntryCall& call)
{
    const std::lock_guard<std::mutex> guard(lock);
    calls.push_back(call);
}

std::vector<module_test_log::EntryCall> module_test_log::Calls()
{
    const std::lock_guard<std::mutex> guard(lock);
    return calls;
}

void module_test_log::Clear()
{
    const std::lock_guard<std::mutex> guard(lock);
    calls.clear();
}
