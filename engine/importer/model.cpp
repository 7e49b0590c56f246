/*
 * Counts what an import finds, stores its items and links them into a tree. A parser owns one
 * budget and one node store and shares both with the documents it makes, while its nodes point at
 * the same budget, so their notices add to one total. The first refusal, whether for items,
 * notices or depth, is kept and stops further notices from being recorded. The store owns the
 * nodes; Roots and Children hold plain pointers into it, so the store has to outlive their use.
 */
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "importer/internal.h"

namespace zorvil::importer::internal {

constexpr char kTooManyItemsMessage[] =
    "the file has more than %d tasks and projects, the largest import. "
    "Split it and import the parts.";
constexpr char kTooManyLossesMessage[] =
    "the file has more than %d values that cannot be kept or had to be "
    "assumed, so it does not look like a task list. Check the format, or "
    "split the file and import the parts.";
constexpr char kTooDeepMessage[] =
    "\"%s\" is nested %d tasks deep and this library allows %d (max_depth). "
    "Raise the limit or flatten the file; nothing was imported.";

bool budget::item() {
  ++Items;
  if (Items > kMaxItems && !Refusal) {
    Refusal =
        importer::Refusal{std::string(kTooManyItems),
                          absl::StrFormat(kTooManyItemsMessage, kMaxItems), 0};
  }
  return !Refusal;
}

// False tells the caller not to record its notice. Reports goes on rising after a refusal.
bool budget::report() {
  ++Reports;
  if (Reports > kMaxReports && !Refusal) {
    Refusal = importer::Refusal{
        std::string(kTooManyLosses),
        absl::StrFormat(kTooManyLossesMessage, kMaxReports), 0};
  }
  return !Refusal;
}

node* nodeStore::make(budget* counts, int line) {
  // Blocks double from a few items, so that small files stay small, up to
  // a size that keeps a block clear of the largest allocations.
  constexpr size_t kFirstBlock = 8;
  constexpr size_t kLargestBlock = 256;
  // A block is never filled past its reserved capacity, so its nodes do not move and the pointers
  // handed out stay valid. Growing a full block instead would break the links in Roots and
  // Children.
  if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) {
    const size_t size =
        blocks_.empty()
            ? kFirstBlock
            : std::min(kLargestBlock, 2 * blocks_.back().capacity());
    blocks_.emplace_back().reserve(size);
  }
  return &blocks_.back().emplace_back(counts, line);
}

void node::lose(std::string_view code, std::string_view field,
                std::string_view value, std::string_view kind,
                std::string_view reason) {
  // A node without a budget records its notices uncounted.
  if (Counts != nullptr && !Counts->report()) return;
  Losses.push_back(Loss{std::string(code), quoted(field), quoted(value),
                        std::string(kind), std::string(reason), 0});
}

void node::warn(std::string_view code, std::string_view field,
                std::string_view value, std::string_view message) {
  if (Counts != nullptr && !Counts->report()) return;
  Warnings.push_back(Warning{std::string(code), std::string(message),
                             quoted(field), quoted(value), Line});
}

void document::lose(std::string_view code, std::string_view field,
                    std::string_view value, std::string_view kind,
                    std::string_view reason, int line) {
  if (Counts != nullptr && !Counts->report()) return;
  Losses.push_back(Loss{std::string(code), quoted(field), quoted(value),
                        std::string(kind), std::string(reason), line});
}

void document::warn(std::string_view code, std::string_view field,
                    std::string_view value, std::string_view message,
                    int line) {
  if (Counts != nullptr && !Counts->report()) return;
  Warnings.push_back(Warning{std::string(code), std::string(message),
                             quoted(field), quoted(value), line});
}

// Order reads the member Options, since the parameter has been moved from by then; Options must
// therefore stay declared before Order. A DateOrder other than "dmy", empty included, means month
// first.
parser::parser(importer::Options options, Environment env)
    : Options(std::move(options)),
      Env(std::move(env)),
      Order(this->Options.DateOrder == "dmy" ? temporal::Order::kDayMonthYear
                                             : temporal::Order::kMonthDayYear),
      Counts(std::make_shared<budget>()),
      Nodes(std::make_shared<nodeStore>()) {}

document parser::newDocument() const {
  document doc;
  doc.Counts = Counts;
  doc.Nodes = Nodes;
  return doc;
}

// Making a node does not count it; that takes a separate call to Counts->item().
node* parser::newNode(int line) const {
  return Nodes->make(Counts.get(), line);
}

node& parser::place(document& doc, node* parent, node* item) {
  node& placed = *item;
  if (parent == nullptr) {
    doc.Roots.push_back(item);
  } else {
    parent->Children.push_back(item);
  }
  // Children attached before this call get their depths now, together with the node.
  deepen(placed, parent == nullptr ? 0 : parent->Depth);
  return placed;
}

void parser::deepen(node& item, int d) {
  // Depth first in file order, on a stack of its own.
  std::vector<std::pair<node*, int>> pending{{&item, d}};
  while (!pending.empty()) {
    // Taken by value, because pop_back destroys the entry.
    auto [current, above] = pending.back();
    pending.pop_back();
    // A project passes on the depth above it, so tasks directly in a top-level project have depth
    // 1.
    if (current->Project) {
      current->Depth = above;
    } else {
      current->Depth = above + 1;
      // A task at depth 1 fits even when MaxDepth is 0.
      if (current->Depth > 1 && current->Depth > Env.MaxDepth &&
          !Counts->Refusal) {
        Counts->Refusal = tooDeep(*current, current->Depth, Env.MaxDepth);
      }
    }
    // Pushed in reverse so that the first child is popped first; the refusal then names the first
    // task in file order that is too deep.
    for (auto child = current->Children.rbegin();
         child != current->Children.rend(); ++child) {
      pending.emplace_back(*child, current->Depth);
    }
  }
}

Refusal tooDeep(const node& item, int depth, int maxDepth) {
  return Refusal{
      std::string(kTooDeep),
      absl::StrFormat(kTooDeepMessage, quoted(item.Title), depth, maxDepth),
      item.Line};
}

std::string quotedText(std::string_view text) {
  if (text.size() <= kMaxNoticeBytes) return std::string(text);
  // Back off to the start of a character that spans the cut.
  size_t cut = kMaxNoticeBytes;
  // A lead byte whose character needs more bytes than remain before the cut moves the cut back to
  // it. With 239 letters and then a two-byte character, back is 1 and length 2, so the cut becomes
  // 239. Three continuation bytes in a row mean a four-byte character that ends at the cut, which
  // stays.
  for (size_t back = 1; back <= 3; ++back) {
    const auto byte = static_cast<unsigned char>(text[kMaxNoticeBytes - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    const size_t length = byte >= 0xF0   ? 4
                          : byte >= 0xE0 ? 3
                          : byte >= 0xC0 ? 2
                                         : 1;
    if (length > back) cut = kMaxNoticeBytes - back;
    break;
  }
  // The size given is that of the whole text, not of the part kept.
  return absl::StrCat(Av(text.substr(0, cut)), "\xE2\x80\xA6 (", text.size(),
                      " bytes in all)");
}

}  // namespace zorvil::importer::internal
