/*
 * Parses an article's HTML into a gumbo tree whose memory comes from an arena, so dropping the
 * tree takes one reset and no walk over its nodes. The parse checks the text, takes its bounded
 * form, borrows the thread's arena or makes its own, and hands gumbo callbacks that draw on it.
 * The fragment's destructor resets the arena and gives a borrowed one back, so nodes must not be
 * used after the fragment is gone.
 */
#include "html/html_tree.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "html/markup_bounds.hpp"
#include "html/text.hpp"

namespace wordmere::article::detail {

namespace {

constexpr std::size_t kFirstBlock = 64 * 1024;
constexpr std::size_t kKeptBlock = 1024 * 1024;

void* arena_allocate(void* userdata, std::size_t size) {
    return static_cast<Arena*>(userdata)->allocate(size);
}

// Gumbo frees single pieces while it parses; their bytes stay taken until the arena is reset.
void arena_free(void*, void*) {}

struct ThreadArena {
    Arena arena;
    bool in_use = false;
};

ThreadArena& thread_arena() {
    thread_local ThreadArena arena;
    return arena;
}

}  // namespace

void* Arena::allocate(std::size_t size) {
    // Rounds up to a multiple of 16 (1 becomes 16, 17 becomes 32), so the cursor stays aligned for
    // the next request.
    size = (size + 15) & ~std::size_t{15};
    if (size > left_) {
        // Blocks double from 64 KiB, and a request larger than that gets a block of its own size;
        // the rest of the block before goes unused.
        std::size_t block = std::max(size, blocks_.empty() ? kFirstBlock : sizes_.back() * 2);
        blocks_.emplace_back(new std::byte[block]);
        sizes_.push_back(block);
        reserved_ += block;
        cursor_ = blocks_.back().get();
        left_ = block;
    }
    void* p = cursor_;
    cursor_ += size;
    left_ -= size;
    return p;
}

void Arena::reset() {
    // Keep the largest block that is not too large, so the next parse rarely allocates.
    std::size_t keep = blocks_.size();
    // `keep` equal to the block count means none found yet: of 512 KiB, 1 MiB and 2 MiB, the 1 MiB
    // block stays.
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        if (sizes_[i] <= kKeptBlock && (keep == blocks_.size() || sizes_[i] > sizes_[keep]))
            keep = i;
    }
    std::unique_ptr<std::byte[]> kept;
    std::size_t kept_size = 0;
    if (keep < blocks_.size()) {
        kept = std::move(blocks_[keep]);
        kept_size = sizes_[keep];
    }
    blocks_.clear();
    sizes_.clear();
    reserved_ = 0;
    cursor_ = nullptr;
    left_ = 0;
    if (kept) {
        cursor_ = kept.get();
        left_ = kept_size;
        reserved_ = kept_size;
        blocks_.push_back(std::move(kept));
        sizes_.push_back(kept_size);
    }
}

}  // namespace wordmere::article::detail

namespace wordmere::article {

using detail::Arena;
using detail::bound_article_markup;
using detail::BoundedMarkup;
using detail::is_valid_utf8;

std::unique_ptr<ParsedFragment> ParsedFragment::parse(std::string_view html) {
    if (html.size() >= std::numeric_limits<std::uint32_t>::max() || !is_valid_utf8(html)) {
        return nullptr;
    }
    std::unique_ptr<ParsedFragment> fragment(new ParsedFragment());
    BoundedMarkup bounded = bound_article_markup(html);
    if (bounded.changed) {
        fragment->bounded_ = std::move(bounded.storage);
        // Views the fragment's own string, because gumbo's nodes point into the source text and
        // `bounded` dies with this call.
        html = fragment->bounded_;
    }
    // One arena per thread serves the common case of one parse at a time; a second parse while
    // the first is alive gets an arena of its own.
    detail::ThreadArena& shared = detail::thread_arena();
    if (!shared.in_use) {
        shared.in_use = true;
        fragment->shared_ = &shared.in_use;
        fragment->arena_ = &shared.arena;
    } else {
        fragment->own_ = std::make_unique<Arena>();
        fragment->arena_ = fragment->own_.get();
    }
    Arena& arena = *fragment->arena_;
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = detail::arena_allocate;
    options.deallocator = detail::arena_free;
    options.userdata = &arena;
    options.max_errors = 0;
    options.fragment_context = GUMBO_TAG_DIV;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    fragment->output_ = gumbo_parse_with_options(&options, html.data(), html.size());
    // On this return too, the fragment's destructor resets the arena and clears the flag.
    if (fragment->output_ == nullptr || fragment->output_->root == nullptr) return nullptr;
    return fragment;
}

ParsedFragment::~ParsedFragment() {
    arena_->reset();
    if (shared_ != nullptr) *shared_ = false;
}

}  // namespace wordmere::article
