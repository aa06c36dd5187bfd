#include "tree/TreeNode.h"

#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

NodeID::NameList NodeID::namelist;

namespace {
// Trees are read and destroyed on several threads at once (the search's
// worker copies): a name already listed is looked up and counted under the
// shared lock, a new one is listed and a last one erased under the exclusive
// lock.
std::shared_mutex namelistLock;

// The entry of name, counted once more.
NodeID::NameList::iterator listed(const std::string& name) {
    {
        std::shared_lock<std::shared_mutex> hold(namelistLock);
        auto it = NodeID::namelist.find(name);
        if (it != NodeID::namelist.end()) {
            it->second.fetch_add(1, std::memory_order_relaxed);
            return it;
        }
    }
    std::unique_lock<std::shared_mutex> hold(namelistLock);
    auto it = NodeID::namelist.try_emplace(name, 0).first;
    it->second.fetch_add(1, std::memory_order_relaxed);
    return it;
}

// Entry counted once less, and erased when nothing counts in it.
void release(NodeID::NameList::iterator entry) {
    // Not the last count of the name: it drops without the lock (the entry
    // lives while this count is in it).
    for (int c = entry->second.load(std::memory_order_relaxed); c > 1;)
        if (entry->second.compare_exchange_weak(c, c - 1, std::memory_order_acq_rel, std::memory_order_relaxed)) return;
    std::string name;
    {
        // The entry stays while the shared lock is held: it is erased under
        // the exclusive one only.
        std::shared_lock<std::shared_mutex> hold(namelistLock);
        if (entry->second.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        name = entry->first;
    }
    // The count reached 0, but another node of the name may have been made
    // (and even destroyed) since: erase only an entry still unused.
    std::unique_lock<std::shared_mutex> hold(namelistLock);
    auto it = NodeID::namelist.find(name);
    if (it != NodeID::namelist.end() && it->second.load(std::memory_order_acquire) == 0) NodeID::namelist.erase(it);
}

// A thread's table of ThreadNames: the entries it holds (each counted once
// for the table), by name.
struct Held {
    int depth = 0;  // ThreadNames alive on the thread
    std::unordered_map<std::string_view, NodeID::NameList::iterator> entries;
};
thread_local Held held;

}  // namespace

NodeID::NodeID(const std::string& name) {
    if (held.depth == 0) {
        entry = listed(name);
        return;
    }
    const auto found = held.entries.find(std::string_view(name));
    if (found != held.entries.end()) {
        entry = found->second;
        entry->second.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    entry = listed(name);  // the table's count
    held.entries.emplace(std::string_view(entry->first), entry);
    entry->second.fetch_add(1, std::memory_order_relaxed);
}

NodeID::~NodeID() { release(entry); }

NodeID::ThreadNames::ThreadNames() { ++held.depth; }

NodeID::ThreadNames::~ThreadNames() {
    if (--held.depth > 0) return;
    std::vector<NameList::iterator> entries;
    entries.reserve(held.entries.size());
    for (const auto& [name, entry] : held.entries) entries.push_back(entry);
    held.entries.clear();
    for (NameList::iterator entry : entries) release(entry);
}

std::ostream& operator<<(std::ostream& os, const NodeID& id) { return os << "name:" << id.getName(); }
