#include "tree/TreeNode.h"

#include <mutex>
#include <shared_mutex>

NodeID::NameList NodeID::namelist;

namespace {
// Trees are read and destroyed on several threads at once (the search's
// worker copies): a name already listed is looked up and counted under the
// shared lock, a new one is listed and a last one erased under the exclusive
// lock.
std::shared_mutex namelistLock;
}  // namespace

NodeID::NodeID(const std::string& name) {
    {
        std::shared_lock<std::shared_mutex> hold(namelistLock);
        auto it = namelist.find(name);
        if (it != namelist.end()) {
            it->second.fetch_add(1, std::memory_order_relaxed);
            entry = it;
            return;
        }
    }
    std::unique_lock<std::shared_mutex> hold(namelistLock);
    auto it = namelist.try_emplace(name, 0).first;
    it->second.fetch_add(1, std::memory_order_relaxed);
    entry = it;
}

NodeID::~NodeID() {
    // Not the last node of the name: the count drops without the lock (the
    // entry lives while this node counts in it).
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
    auto it = namelist.find(name);
    if (it != namelist.end() && it->second.load(std::memory_order_acquire) == 0) namelist.erase(it);
}

std::ostream& operator<<(std::ostream& os, const NodeID& id) { return os << "name:" << id.getName(); }
