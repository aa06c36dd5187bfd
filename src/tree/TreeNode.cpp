#include "tree/TreeNode.h"

NodeID::NameList NodeID::namelist;

NodeID::NodeID(const std::string& name) {
    auto it = namelist.find(name);
    if (it == namelist.end()) it = namelist.emplace(name, 0).first;
    ++it->second;
    entry = it;
}

NodeID::~NodeID() {
    if (--entry->second == 0) namelist.erase(entry);
}

std::ostream& operator<<(std::ostream& os, const NodeID& id) { return os << "name:" << id.getName(); }
