#include "tree/TreeNode.h"

#include <mutex>

NodeID::NameList NodeID::namelist;

namespace {
// Trees are read on several threads at once (the search's worker copies).
std::mutex namelistLock;
}  // namespace

NodeID::NodeID(const std::string& name) {
    std::lock_guard<std::mutex> hold(namelistLock);
    auto it = namelist.find(name);
    if (it == namelist.end()) it = namelist.emplace(name, 0).first;
    ++it->second;
    entry = it;
}

NodeID::~NodeID() {
    std::lock_guard<std::mutex> hold(namelistLock);
    if (--entry->second == 0) namelist.erase(entry);
}

std::ostream& operator<<(std::ostream& os, const NodeID& id) { return os << "name:" << id.getName(); }
