/*
 * Implements one tag's B-tree over pages from the Pager: each interior entry holds the largest key
 * and record number of its child, and leaves, all at one depth, are chained left and right. walk()
 * descends by binary search and records a path of node and index steps that insert(), remove() and
 * split() edit in place. descend() also remembers the searched entry, so insert() can reuse the
 * path of an earlier descend() on the same entry while version_ and the pager epoch are unchanged.
 * Cursors are leaf offset and index pairs that move along sibling links and skip empty leaves.
 */
#include "platform/rdd/cdx/tree.h"

#include <cstring>

namespace rdd::cdx {

namespace {

// Bounds every descent so a cycle of child links is reported instead of followed forever.
constexpr int kMaxDepth = 40;

// The first entry of n that is >= (key, recno).
size_t lowerBoundIn(const Node& n, const uint8_t* key, uint32_t recno)
{
    // Binary search; returns count() when every entry is smaller. For entries (A,1), (A,5), (B,2),
    // searching (A,3) gives 1.
    size_t lo = 0, hi = n.count();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (compareEntry(n.key(mid), n.recnos[mid], key, recno, n.keyLength) < 0) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

}  // namespace

Status Tree::corrupt(const std::string& what) const
{
    return Status::corruption(pager_.file().path() + ": tag " + name_ + ": " + what);
}

bool Tree::stillWalked(const uint8_t* key, uint32_t recno) const
{
    // The remembered path is reusable only for the same entry with no tree change since (version_)
    // and no cached node dropped (epoch).
    return walked_.valid && walked_.recno == recno && walked_.version == version_ && walked_.epoch == pager_.epoch() &&
           std::memcmp(walked_.key.data(), key, static_cast<size_t>(keyLength_)) == 0;
}

Status Tree::descend(const uint8_t* key, uint32_t recno, std::vector<Step>& path)
{
    // Cleared first so a failed walk never leaves a stale record; only walks into path_ are
    // remembered because only that vector is reused.
    walked_.valid = false;
    Status s = walk(key, recno, path);
    if (s && &path == &path_) {
        walked_.key.assign(reinterpret_cast<const char*>(key), static_cast<size_t>(keyLength_));
        walked_.recno = recno;
        walked_.version = version_;
        walked_.epoch = pager_.epoch();
        walked_.valid = true;
    }
    return s;
}

Status Tree::walk(const uint8_t* key, uint32_t recno, std::vector<Step>& path)
{
    path.clear();
    Node* n;
    Status s = load(root_, n);
    if (!s) return s;
    for (int depth = 0;; ++depth) {
        if (depth > kMaxDepth) return corrupt("the tree runs in a loop");
        if (n->isLeaf()) {
            // The first leaf reached fixes the expected depth; any later leaf at another depth is
            // corruption. Height changes reset it to -1.
            if (leafDepth_ < 0) leafDepth_ = depth;
            else if (leafDepth_ != depth) return corrupt("leaves at different depths");
            path.push_back({n, lowerBoundIn(*n, key, recno)});
            return Status::ok();
        }
        if (leafDepth_ >= 0 && depth >= leafDepth_) return corrupt("leaves at different depths");
        size_t i = lowerBoundIn(*n, key, recno);
        // A search past every interior entry follows the last child, where a new largest entry
        // goes; fixMax() then raises the separators.
        if (i == n->count()) i = n->count() - 1;
        path.push_back({n, i});
        Node* child;
        if (!(s = load(n->children[i], child))) return s;
        // A child flagged as root means the links lead back to a root, ours or another tag's.
        if (child->isRoot()) return corrupt("a child page is marked as root");
        n = child;
    }
}

Status Tree::skipEmpty(TreePos& pos, bool forward)
{
    // Moves along sibling links until the index lies inside a leaf; running off the end leaves an
    // invalid default TreePos.
    while (pos.leaf != kNoPage) {
        Node* n;
        Status s = load(pos.leaf, n);
        if (!s) return s;
        if (!n->isLeaf()) return corrupt("sibling of a leaf is not a leaf (" + pageName(pos.leaf) + ")");
        if (pos.index < n->count()) return Status::ok();
        if (!(s = step(pos, n, forward))) return s;
    }
    pos = TreePos();
    return Status::ok();
}

Status Tree::step(TreePos& pos, const Node* from, bool forward)
{
    int8_t way = forward ? 1 : -1;
    // The hop count resets when direction changes; more hops than pages in the file means the
    // links loop.
    if (pos.way != way) {
        pos.way = way;
        pos.hops = 0;
    }
    if (++pos.hops > pager_.pageCount() + 1) return corrupt("leaf links run in a loop");
    uint32_t to = forward ? from->right : from->left;
    pos.leaf = to;
    pos.index = 0;
    if (to == kNoPage) return Status::ok();
    Node* n;
    Status s = load(to, n);
    if (!s) return s;
    if (!n->isLeaf()) return corrupt("sibling of a leaf is not a leaf (" + pageName(to) + ")");
    // The target's back link must point at the page we came from.
    if ((forward ? n->left : n->right) != from->offset) return corrupt("broken leaf links at " + pageName(to));
    // Backwards an empty page gives an index past its end, so that the
    // caller goes on to the next one.
    if (!forward) pos.index = n->count() ? n->count() - 1 : static_cast<size_t>(-1);
    return Status::ok();
}

Status Tree::edge(bool leftmost, TreePos& pos)
{
    Node* n;
    Status s = load(root_, n);
    if (!s) return s;
    for (int depth = 0;; ++depth) {
        if (depth > kMaxDepth) return corrupt("the tree runs in a loop");
        if (n->isLeaf()) {
            pos = TreePos();
            pos.leaf = n->offset;
            // For an empty last leaf the index is past its end, so skipEmpty() moves on leftwards.
            pos.index = leftmost ? 0 : (n->count() ? n->count() - 1 : static_cast<size_t>(-1));
            return skipEmpty(pos, leftmost);
        }
        if (!(s = load(leftmost ? n->children.front() : n->children.back(), n))) return s;
    }
}

Status Tree::first(TreePos& pos) { return edge(true, pos); }
Status Tree::last(TreePos& pos) { return edge(false, pos); }

Status Tree::next(TreePos& pos)
{
    // Moving an invalid position is a no-op.
    if (!pos.valid()) return Status::ok();
    Node* n;
    Status s = load(pos.leaf, n);
    if (!s) return s;
    if (pos.index + 1 < n->count()) {
        ++pos.index;
        return Status::ok();
    }
    if (!(s = step(pos, n, true))) return s;
    return skipEmpty(pos, true);
}

Status Tree::prev(TreePos& pos)
{
    if (!pos.valid()) return Status::ok();
    Node* n;
    Status s = load(pos.leaf, n);
    if (!s) return s;
    // The upper check rejects the past-the-end index an empty page gets, so such a position steps
    // to the left neighbour.
    if (pos.index > 0 && pos.index <= n->count()) {
        --pos.index;
        return Status::ok();
    }
    if (!(s = step(pos, n, false))) return s;
    return skipEmpty(pos, false);
}

Status Tree::entry(const TreePos& pos, std::string& key, uint32_t& recno)
{
    Node* n;
    Status s = load(pos.leaf, n);
    if (!s) return s;
    if (pos.index >= n->count()) return corrupt("cursor beyond its leaf");
    key.assign(reinterpret_cast<const char*>(n->key(pos.index)), static_cast<size_t>(keyLength_));
    recno = n->recnos[pos.index];
    return Status::ok();
}

Status Tree::lowerBound(const uint8_t* key, uint32_t recno, TreePos& pos)
{
    std::vector<Step>& path = path_;
    Status s = descend(key, recno, path);
    if (!s) return s;
    pos = TreePos();
    pos.leaf = path.back().node->offset;
    pos.index = path.back().index;
    // An index equal to count() means every entry of this leaf is smaller, so the answer is the
    // first entry of the next non-empty leaf.
    if (pos.index < path.back().node->count()) return Status::ok();
    if (!(s = step(pos, path.back().node, true))) return s;
    return skipEmpty(pos, true);
}

Status Tree::contains(const uint8_t* key, uint32_t recno, bool& found)
{
    TreePos pos;
    found = false;
    Status s = lowerBound(key, recno, pos);
    if (!s || !pos.valid()) return s;
    Node* n;
    if (!(s = load(pos.leaf, n))) return s;
    found = compareEntry(n->key(pos.index), n->recnos[pos.index], key, recno, keyLength_) == 0;
    return Status::ok();
}

Status Tree::firstWithKey(const uint8_t* key, uint32_t& recno)
{
    TreePos pos;
    recno = 0;
    // Lands on the first entry not below (key, 0); recno stays 0 when that entry has another key
    // or no such entry exists.
    Status s = lowerBound(key, 0, pos);
    if (!s || !pos.valid()) return s;
    Node* n;
    if (!(s = load(pos.leaf, n))) return s;
    if (std::memcmp(n->key(pos.index), key, static_cast<size_t>(keyLength_)) == 0) recno = n->recnos[pos.index];
    return Status::ok();
}

Status Tree::verify(const uint8_t* key, uint32_t recno, bool unique, bool& ordered)
{
    ordered = true;
    std::vector<Step>& path = path_;
    Status s = descend(key, recno, path);
    if (!s) return s;
    // Strictly before; in a unique tag two leaf entries with equal keys also count as out of
    // order.
    auto before = [&](const uint8_t* a, uint32_t ra, const uint8_t* b, uint32_t rb, bool leaf) {
        int c = compareEntry(a, ra, b, rb, keyLength_);
        if (c >= 0) return false;
        return !(leaf && unique && std::memcmp(a, b, static_cast<size_t>(keyLength_)) == 0);
    };
    for (const Step& st : path) {
        Node* n = st.node;
        // Nodes already checked, including new ones, are skipped; a node is marked checked only
        // after it passes.
        if (n->checked) continue;
        const bool leaf = n->isLeaf();
        for (size_t i = 1; i < n->count() && ordered; ++i)
            ordered = before(n->key(i - 1), n->recnos[i - 1], n->key(i), n->recnos[i], leaf);
        // Leaf order is also checked across both sibling boundaries, since the walk reaches only
        // one leaf.
        if (ordered && leaf && n->count() != 0) {
            Node* side;
            if (n->left != kNoPage) {
                if (!(s = load(n->left, side))) return s;
                if (side->count() != 0)
                    ordered = before(side->key(side->count() - 1), side->recnos.back(), n->key(0), n->recnos[0], true);
            }
            if (ordered && n->right != kNoPage) {
                if (!(s = load(n->right, side))) return s;
                if (side->count() != 0)
                    ordered = before(n->key(n->count() - 1), n->recnos.back(), side->key(0), side->recnos[0], true);
            }
        }
        // Returns success with ordered false; only read failures become errors.
        if (!ordered) return Status::ok();
        n->checked = true;
    }
    return Status::ok();
}

// Copies the child's last entry into its parent entry, climbing only while the child is its
// parent's last: a new maximum in the rightmost leaf reaches the root, one in a middle child stops
// at its parent.
void Tree::fixMax(std::vector<Step>& path, size_t level)
{
    for (size_t l = level; l > 0; --l) {
        Node* child = path[l].node;
        Node* parent = path[l - 1].node;
        size_t j = path[l - 1].index;
        if (child->count() == 0) return;
        size_t last = child->count() - 1;
        if (compareEntry(parent->key(j), parent->recnos[j], child->key(last), child->recnos[last], keyLength_) != 0) {
            parent->set(j, child->key(last), child->recnos[last]);
            pager_.touch(parent);
        }
        if (j + 1 != parent->count()) return;
    }
}

size_t Tree::leafSplitPoint(const Node& n, bool appending) const
{
    size_t count = n.count();
    if (appending) {
        // Appending prefers the largest cut where both halves fit, leaving the right page nearly
        // empty for the entries that follow.
        for (size_t k = count - 1; k >= 1; --k)
            if (leafFits(n, 0, k) && leafFits(n, k, count)) return k;
    }
    size_t mid = count / 2;
    // Otherwise cuts are tried outward from the middle: with 10 entries, 5, then 4 and 6, then 3
    // and 7. For d past mid, mid - d wraps to a huge value and fails the k < count test.
    for (size_t d = 0; d <= count; ++d) {
        for (size_t k : {mid - d, mid + d}) {
            if (k >= 1 && k < count && leafFits(n, 0, k) && leafFits(n, k, count)) return k;
        }
        if (d > mid && mid + d >= count) break;
    }
    // 0 means no two-way split fits.
    return 0;
}

std::vector<size_t> Tree::cuts(const Node& n, bool appending) const
{
    // Where the pieces after the first begin. Two pieces where two do; more
    // for a leaf that held entries in another engine's tighter encoding
    // (our encoding may need more than twice its space) or a page that
    // took several new entries at once.
    const size_t count = n.count();
    std::vector<size_t> out;
    if (n.isLeaf()) {
        if (size_t k = leafSplitPoint(n, appending)) return {k};
        size_t from = 0;
        // Greedy packing: each piece takes entries while they still fit, and each piece's start
        // after the first becomes a cut.
        while (from < count) {
            size_t to = from + 1;
            while (to < count && leafFits(n, from, to + 1)) ++to;
            if (from) out.push_back(from);
            from = to;
        }
        return out;
    }
    const size_t cap = static_cast<size_t>(interiorCapacity(keyLength_));
    // Appending cuts off the new last entry alone; otherwise halves. When that fails, equal
    // pieces: 250 entries with capacity 100 give 3 pieces cut at 83 and 166.
    size_t k = appending ? count - 1 : count / 2;
    if (k >= 1 && k <= cap && count - k <= cap) return {k};
    size_t pieces = (count + cap - 1) / cap;
    for (size_t p = 1; p < pieces; ++p) out.push_back(count * p / pieces);
    return out;
}

Status Tree::split(std::vector<Step>& path, size_t level, bool appending)
{
    Node* n = path[level].node;
    const bool leaf = n->isLeaf();
    const std::vector<size_t> at = cuts(*n, appending);
    Status s;
    if (n->isRoot()) {
        // The root keeps its place: its entries go to new pages (allocated
        // in order), and it becomes their parent.
        std::vector<Node*> pieces(at.size() + 1);
        for (Node*& p : pieces)
            if (!(s = pager_.allocate(keyLength_, fill_, leaf, p))) return s;
        // Tails are moved from the highest cut down, so each earlier cut still indexes the entries
        // left: cuts 4 and 8 give the last piece entries 8 on, the middle 4 to 7, the first 0 to
        // 3.
        for (size_t p = pieces.size(); p-- > 0;) n->moveTail(p ? at[p - 1] : 0, *pieces[p]);
        for (size_t p = 0; p < pieces.size(); ++p) {
            pieces[p]->left = p ? pieces[p - 1]->offset : kNoPage;
            pieces[p]->right = p + 1 < pieces.size() ? pieces[p + 1]->offset : kNoPage;
        }
        n->attr = kAttrRoot;
        n->clearEntries();
        // The root becomes interior with one entry per piece, each holding that piece's largest
        // entry.
        for (size_t p = 0; p < pieces.size(); ++p)
            n->insert(p, pieces[p]->key(pieces[p]->count() - 1), pieces[p]->recnos.back(), pieces[p]->offset);
        pager_.touch(n);
        // The tree grew by a level, so the leaf depth must be learned again.
        leafDepth_ = -1;
        // Too many pieces for one interior page: the root splits again at the same level.
        if (static_cast<int>(n->count()) > interiorCapacity(keyLength_)) return split(path, level, false);
        return Status::ok();
    }
    std::vector<Node*> pieces(at.size());
    for (Node*& p : pieces)
        if (!(s = pager_.allocate(keyLength_, fill_, leaf, p))) return s;
    // The split node keeps the first piece; new pages follow it in the sibling chain.
    for (size_t p = pieces.size(); p-- > 0;) n->moveTail(at[p], *pieces[p]);
    uint32_t right = n->right;
    if (right != kNoPage) {
        Node* rr;
        if (!(s = load(right, rr))) return s;
        // The old right neighbour now links back to the last new piece.
        rr->left = pieces.back()->offset;
        pager_.touch(rr);
    }
    Node* prev = n;
    for (Node* p : pieces) {
        prev->right = p->offset;
        p->left = prev->offset;
        prev = p;
    }
    prev->right = right;
    pager_.touch(n);
    Node* parent = path[level - 1].node;
    size_t j = path[level - 1].index;
    // The parent entry for n now holds n's new maximum, with one entry per piece inserted after
    // it.
    parent->set(j, n->key(n->count() - 1), n->recnos.back());
    for (size_t p = 0; p < pieces.size(); ++p)
        parent->insert(j + 1 + p, pieces[p]->key(pieces[p]->count() - 1), pieces[p]->recnos.back(), pieces[p]->offset);
    pager_.touch(parent);
    if (static_cast<int>(parent->count()) > interiorCapacity(keyLength_)) {
        // The parent counts as appending only if the pieces landed at its end and it is the
        // rightmost page at its level.
        bool parentAppending = appending && j + 1 + pieces.size() == parent->count() && parent->right == kNoPage;
        return split(path, level - 1, parentAppending);
    }
    return Status::ok();
}

Status Tree::insert(const uint8_t* key, uint32_t recno)
{
    std::vector<Step>& path = path_;
    Status s;
    // The path of an earlier descend() on the same entry is reused; the insert below changes the
    // tree, so the record is cleared.
    if (!stillWalked(key, recno) && !(s = descend(key, recno, path))) return s;
    walked_.valid = false;
    size_t level = path.size() - 1;
    Node* leaf = path[level].node;
    size_t i = path[level].index;
    // An identical key and record number already present is corruption, not a second entry.
    if (i < leaf->count() && compareEntry(leaf->key(i), leaf->recnos[i], key, recno, keyLength_) == 0)
        return corrupt("record " + std::to_string(recno) + " is already in the tag under that key");
    leaf->insert(i, key, recno);
    pager_.touch(leaf);
    ++version_;
    // An entry placed last is the leaf's new maximum, which parents must reflect before any split
    // copies keys upwards.
    bool atEnd = i + 1 == leaf->count();
    if (atEnd) fixMax(path, level);
    if (!leafFits(*leaf, 0, leaf->count())) return split(path, level, atEnd && leaf->right == kNoPage);
    return Status::ok();
}

Status Tree::dropEmpty(std::vector<Step>& path, size_t level)
{
    Node* n = path[level].node;
    Status s;
    // An emptied root stays in place as an empty leaf.
    if (n->isRoot()) {
        if (!n->isLeaf()) {
            n->clearEntries();
            n->attr = kAttrRoot | kAttrLeaf;
            leafDepth_ = -1;
        }
        pager_.touch(n);
        return Status::ok();
    }
    // The page is unlinked from both siblings before being freed.
    if (n->left != kNoPage) {
        Node* l;
        if (!(s = load(n->left, l))) return s;
        l->right = n->right;
        pager_.touch(l);
    }
    if (n->right != kNoPage) {
        Node* r;
        if (!(s = load(n->right, r))) return s;
        r->left = n->left;
        pager_.touch(r);
    }
    pager_.release(n);
    Node* parent = path[level - 1].node;
    size_t j = path[level - 1].index;
    parent->erase(j);
    pager_.touch(parent);
    // A parent left empty is dropped too; if the erased entry was its last, its maximum changed.
    if (parent->count() == 0) return dropEmpty(path, level - 1);
    if (j == parent->count()) fixMax(path, level - 1);
    return Status::ok();
}

Status Tree::collapseRoot()
{
    Node* root;
    Status s = load(root_, root);
    if (!s) return s;
    // While the root has one child, that child's contents move into the root page and the child's
    // page is freed; the root keeps its offset.
    while (!root->isLeaf() && root->count() == 1) {
        Node* child;
        if (!(s = load(root->children[0], child))) return s;
        root->clearEntries();
        root->attr = static_cast<uint16_t>(kAttrRoot | (child->isLeaf() ? kAttrLeaf : 0));
        root->keys = child->keys;
        root->recnos = child->recnos;
        root->children = child->children;
        root->raw = child->raw;  // an only child has no siblings: its page bytes serve as they are
        pager_.touch(root);
        pager_.release(child);
        leafDepth_ = -1;
    }
    return Status::ok();
}

Status Tree::remove(const uint8_t* key, uint32_t recno)
{
    std::vector<Step>& path = path_;
    Status s = descend(key, recno, path);
    if (!s) return s;
    size_t level = path.size() - 1;
    Node* leaf = path[level].node;
    size_t i = path[level].index;
    // A missing entry is reported as not found rather than corruption.
    if (i >= leaf->count() || compareEntry(leaf->key(i), leaf->recnos[i], key, recno, keyLength_) != 0)
        return Status::notFound(pager_.file().path() + ": tag " + name_ + ": record " + std::to_string(recno) + " is not in the tag under its key");
    bool wasLast = i + 1 == leaf->count();
    leaf->erase(i);
    pager_.touch(leaf);
    ++version_;
    // An emptied leaf leaves the tree; removing the last entry changes its maximum.
    if (leaf->count() == 0) s = dropEmpty(path, level);
    else if (wasLast) fixMax(path, level);
    if (!s) return s;
    // A leaf read in another engine's tighter encoding may not hold what
    // is left in ours: it goes to as many pages as that takes.
    if (leaf->count() != 0 && !leafFits(*leaf, 0, leaf->count())) {
        if (!(s = split(path, level, false))) return s;
    }
    // Removals may leave the root with a single child, which is pulled up here.
    return collapseRoot();
}

}  // namespace rdd::cdx
