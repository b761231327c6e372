/*
 * Implements the link storage and binding behind the module data areas. Links arrive through
 * SetLinks and SetLink and are checked by StoreAreaLink; when the images start, SourceView passes
 * the registry to Bind, which wraps it as a pointer source and turns links into data pointers.
 * Unbind hands those pointers back through the same links, so links must not change while an area
 * is bound.
 */
#include "modules/DataArea.h"

namespace QbIoKyr {

namespace {

bool IsUnconfigured(const AreaLink& link) {
  return link.imageId == 0 && link.area == 0 && link.offset == 0 && link.size == 0;
}

}  // namespace

// With 8 expected, an all-zero link becomes {0, 0, 0, 8}, and a link of size 4 is refused with the
// slot left unchanged.
QbResult StoreAreaLink(AreaLink& slot, const AreaLink& link, uint32_t expected) {
  if (IsUnconfigured(link)) {
    slot = {0, 0, 0, expected};
    return QB_OK;
  }
  if (link.size != expected) return QB_DEV_INVALIDVALUE;
  slot = link;
  return QB_OK;
}

// --- DataArea ---------------------------------------------------------------------------

DataArea::DataArea(uint32_t id, uint32_t flags, const char* name) : id_(id), flags_(flags), name_(name) {}

uint32_t DataArea::GetFlags() { return flags_; }

void DataArea::ChangeFlags(uint32_t mask, bool set) { flags_ = set ? (flags_ | mask) : (flags_ & ~mask); }

void DataArea::SetFlags(uint32_t flags) { flags_ = flags; }

QbResult DataArea::SetLinks(uint32_t byteSize, const AreaLink* links) {
  const uint32_t count = GetElementCount();
  // Three elements need exactly 48 bytes. The product is formed in 64 bits, so a large count
  // cannot wrap round to a matching size.
  if (uint64_t(byteSize) != uint64_t(count) * sizeof(AreaLink)) return QB_DEV_SIZE;
  // A size that matches announces links; without them there is nothing to
  // store, and reading them would fault.
  if (!links) return QB_E_POINTER;
  for (uint32_t i = 0; i < count; ++i) {
    const QbResult r = SetLink(i, links[i]);
    if (QbFailed(r)) return r;
  }
  return QB_OK;
}

const char* DataArea::GetName() { return name_.CStr(); }

const char* DataArea::GetTypeName() { return typeName_.CStr(); }

void DataArea::SetTypeName(const char* text) {
  if (text) typeName_.Assign(text);
}

uint32_t DataArea::GetId() { return id_; }

AreaRecord DataArea::SourceView::GetArea(uint32_t index) {
  const AreaLink* link = area_.GetLink(index);
  // The registry gets a copy; an index outside an element area reads as an all-zero record rather
  // than failing.
  return link ? *link : AreaRecord{0, 0, 0, 0};
}

QbResult DataArea::SourceView::OnStarted(ProcessImageRegistry* registry) {
  // Bind reports no result, so a link without a pointer does not show in the QB_OK here but later
  // through HasValidDataPointers.
  area_.Bind(registry);
  return QB_OK;
}

QbResult DataArea::SourceView::OnStopped(ProcessImageRegistry* registry) {
  area_.Unbind(registry);
  return QB_OK;
}

// --- BlockDataArea ------------------------------------------------------------------------

template <uint32_t E>
void BlockDataArea<E>::Bind(ProcessImageRegistry* resolver) {
  if (!resolver) return;
  RegistryPointerSource source(*resolver);
  BindThrough(source);
}

template <uint32_t E>
void BlockDataArea<E>::Unbind(ProcessImageRegistry* resolver) {
  // Without a resolver the area keeps its pointer and still counts as bound.
  if (!resolver) return;
  RegistryPointerSource source(*resolver);
  UnbindThrough(source);
}

// --- ElementDataArea ----------------------------------------------------------------------

template <uint32_t E>
ElementDataArea<E>::ElementDataArea(uint32_t id, uint32_t flags, const char* name, uint32_t count)
    : DataArea(id, flags, name), count_(count) {
  links_.Reserve(count);
  // The default links already carry the size E, so GetLink shows the expected size before
  // configuration.
  for (uint32_t i = 0; i < count; ++i) links_.PushBack(AreaLink{0, 0, 0, E});
}

template <uint32_t E>
QbResult ElementDataArea<E>::SetLink(uint32_t index, const AreaLink& link) {
  if (index >= count_) return kAreaIndexOutOfRange;
  return StoreAreaLink(links_[index], link, E);
}

template <uint32_t E>
bool ElementDataArea<E>::IsBound() {
  // Before binding the array is empty, so this fails for a nonzero count. An area of zero elements
  // counts as bound from the start.
  if (pointers_.Size() != count_) return false;
  for (void* pointer : pointers_)
    if (!pointer) return false;
  return true;
}

template <uint32_t E>
void ElementDataArea<E>::Bind(ProcessImageRegistry* resolver) {
  if (!resolver) return;
  RegistryPointerSource source(*resolver);
  BindThrough(source);
}

template <uint32_t E>
void ElementDataArea<E>::Unbind(ProcessImageRegistry* resolver) {
  if (!resolver) return;
  RegistryPointerSource source(*resolver);
  UnbindThrough(source);
}

template <uint32_t E>
void ElementDataArea<E>::BindThrough(AreaPointerSource& source) {
  // Room is made before the first pointer is acquired, so the pushes need not grow the array
  // halfway through. Null pointers are stored too, which keeps positions in step with the
  // elements.
  pointers_.Reserve(pointers_.Size() + count_);
  for (uint32_t i = 0; i < count_; ++i) pointers_.PushBack(source.AcquirePointer(links_[i]));
}

template <uint32_t E>
void ElementDataArea<E>::UnbindThrough(AreaPointerSource& source) {
  // The remainder maps pointers of a repeated binding back to their links: with 3 elements,
  // pointer 4 is released through link 1. With zero elements there are no pointers, so nothing is
  // divided by zero.
  for (uint64_t i = 0; i < pointers_.Size(); ++i) source.ReleasePointer(links_[i % count_], &pointers_[i]);
  pointers_.Clear();
}

// The template bodies above are visible only in this file, so a new element size needs its line
// here and a matching extern line in the header.
template class BlockDataArea<2>;
template class BlockDataArea<8>;
template class BlockDataArea<36>;
template class BlockDataArea<56>;
template class BlockDataArea<58>;
template class BlockDataArea<60>;
template class BlockDataArea<64>;
template class BlockDataArea<158>;
template class ElementDataArea<1>;
template class ElementDataArea<2>;

}  // namespace QbIoKyr
