// The B-tree of one tag (or of the tag directory): search, ordered walks,
// insertion with page splits and root growth, removal with freeing of
// emptied pages. Entries are (key bytes, record number) pairs kept in
// ascending order; interior entries hold the last entry of their child.
//
// The root page never moves: when it splits, its entries go to two new
// pages and it becomes their parent, so the tag header is never rewritten.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rdd/cdx/pager.h"

namespace rdd::cdx {

// A place in the leaf level: the leaf page and an entry index in it.
struct TreePos {
    uint32_t leaf = kNoPage;
    size_t index = 0;
    uint32_t hops = 0;  // sibling steps taken one way, against links that run in a loop
    int8_t way = 0;     // +1 right, -1 left
    bool valid() const { return leaf != kNoPage; }
};

class Tree {
public:
    Tree(Pager& pager, uint32_t root, int keyLength, uint8_t fill, std::string name)
        : pager_(pager), root_(root), keyLength_(keyLength), fill_(fill), name_(std::move(name)) {}

    int keyLength() const { return keyLength_; }
    uint8_t fill() const { return fill_; }
    uint32_t root() const { return root_; }
    const std::string& name() const { return name_; }
    // Bumped by every insert and remove, so cursors know to find their
    // place again.
    uint64_t version() const { return version_; }

    // The first entry >= (key, recno); pos invalid when there is none.
    Status lowerBound(const uint8_t* key, uint32_t recno, TreePos& pos);
    Status first(TreePos& pos);
    Status last(TreePos& pos);
    // Steps in key order; pos becomes invalid at either end.
    Status next(TreePos& pos);
    Status prev(TreePos& pos);
    // The entry at pos (which must be valid).
    Status entry(const TreePos& pos, std::string& key, uint32_t& recno);

    // True (found) when the entry is in the tree.
    Status contains(const uint8_t* key, uint32_t recno, bool& found);
    // The first entry whose key equals key, recno 0 when none.
    Status firstWithKey(const uint8_t* key, uint32_t& recno);

    // Forgets what it knew of the pages (another program changed them):
    // cursors find their place again by key.
    void invalidate()
    {
        ++version_;
        leafDepth_ = -1;
    }

    // Checks the pages on the way to (key, recno) that were not checked
    // yet: entries ascending on every page, the leaf's entries after its
    // left neighbour's and before its right neighbour's, and with unique no
    // key twice. ordered is false when they are not.
    Status verify(const uint8_t* key, uint32_t recno, bool unique, bool& ordered);

    // Adds an entry that must not be there yet.
    Status insert(const uint8_t* key, uint32_t recno);
    // Removes an entry; NotFound when it is not there.
    Status remove(const uint8_t* key, uint32_t recno);

private:
    struct Step {
        Node* node;
        size_t index;  // child taken (interior) or entry position (leaf)
    };

    Status load(uint32_t offset, Node*& n) { return pager_.node(offset, keyLength_, fill_, n); }
    Status corrupt(const std::string& what) const;
    // Walks from the root towards (key, recno): at each level the first
    // entry >= it, else the last one.
    // Into path_ it also notes where the walk led.
    Status descend(const uint8_t* key, uint32_t recno, std::vector<Step>& path);
    Status walk(const uint8_t* key, uint32_t recno, std::vector<Step>& path);
    Status edge(bool leftmost, TreePos& pos);
    Status skipEmpty(TreePos& pos, bool forward);
    // Moves pos to the sibling of from, checking the link back.
    Status step(TreePos& pos, const Node* from, bool forward);
    void fixMax(std::vector<Step>& path, size_t level);
    Status split(std::vector<Step>& path, size_t level, bool appending);
    Status dropEmpty(std::vector<Step>& path, size_t level);
    Status collapseRoot();
    // The entry where the right half of an overflowing leaf begins when two
    // pages hold it; 0 when they cannot.
    size_t leafSplitPoint(const Node& n, bool appending) const;
    std::vector<size_t> cuts(const Node& n, bool appending) const;

    Pager& pager_;
    uint32_t root_;
    int keyLength_;
    uint8_t fill_;
    std::string name_;
    uint64_t version_ = 0;
    int leafDepth_ = -1;
    std::vector<Step> path_;  // scratch of descend, kept for its capacity
    // What path_ leads to, so that an insert right after the check of the
    // same entry takes the walk already made instead of a second one.
    struct Walked {
        std::string key;
        uint32_t recno = 0;
        uint64_t version = 0;
        uint64_t epoch = 0;
        bool valid = false;
    } walked_;
    bool stillWalked(const uint8_t* key, uint32_t recno) const;
};

}  // namespace rdd::cdx
