/*
 * Reads a PyTorch checkpoint's pickled state dict with a small stack machine that accepts only the
 * opcodes and globals such state dicts use, and turns it into storages and tensor views over them.
 * Machine::run feeds each opcode to step, which works on one arena of Nodes through a stack of
 * node indices, a stack of marks and a memo. Persistent ids register storages by key, and
 * _rebuild_tensor_v2 calls turn a storage and its sizes into a tensor. At STOP the only value left
 * must be an OrderedDict of names to tensors, which result checks entry by entry before returning.
 * A broken stream throws malformedFile; anything well-formed but outside this subset throws
 * unsupportedModel.
 */
#include "Velnor/ModelStore/Nemo/StateDictPickle.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "Velnor/ModelStore/NemoImportError.h"

namespace velnor::nemo {

// Bytes per element of each storage type; the return after the switch is reached only for a value
// outside the enumerators.
std::size_t elementBytes(StorageType type) {
  switch (type) {
    case StorageType::float32:
      return 4;
    case StorageType::float16:
    case StorageType::bfloat16:
      return 2;
    case StorageType::int64:
      return 8;
  }
  return 4;
}

// Name of each storage type, as the error messages show it.
const char* storageTypeName(StorageType type) {
  switch (type) {
    case StorageType::float32:
      return "float32";
    case StorageType::float16:
      return "float16";
    case StorageType::bfloat16:
      return "bfloat16";
    case StorageType::int64:
      return "int64";
  }
  return "float32";
}

// Product of the sizes: shape (3, 4) gives 12, an empty shape (a scalar) gives 1, and any size of
// 0 gives 0.
std::uint64_t PickledTensor::elements() const {
  std::uint64_t count = 1;
  for (std::int64_t size : shape) count *= static_cast<std::uint64_t>(size);
  return count;
}

// Walks the axes from last to first, expecting each stride to equal the product of the later
// sizes. Axes of size 1 never step, so their stride is not checked. Shape (2, 3) with strides (3,
// 1) passes; the transposed strides (1, 2) fail.
bool PickledTensor::contiguous() const {
  std::int64_t expected = 1;
  for (size_t axis = shape.size(); axis-- > 0;) {
    if (shape[axis] != 1 && stride[axis] != expected) return false;
    expected *= shape[axis];
  }
  return true;
}

namespace {

// Prefix of every message this reader throws.
const std::string kPickleLabel = "model_weights.ckpt's data.pkl ";

// For a stream that is broken or inconsistent in itself.
[[noreturn]] void brokenPickle(const std::string& detail) {
  throw NemoImportError::malformedFile(kPickleLabel + detail);
}

// For a stream that is well-formed but uses something outside the accepted subset.
[[noreturn]] void refusePickle(const std::string& detail) {
  throw NemoImportError::unsupportedModel(kPickleLabel + detail);
}

// What a Node holds; none is also the default of a fresh Node.
enum class Kind {
  none,
  boolean,
  integer,
  string,
  tuple,
  dict,
  orderedDict,
  global,
  storage,
  tensor
};

// The only globals GLOBAL accepts; a global Node keeps its enumerator in Node::index.
enum class Global {
  orderedDict,
  rebuildTensor,
  floatStorage,
  longStorage,
  halfStorage,
  bfloat16Storage
};

// Every value lives in one arena and refers to others by index: no value owns another, so
// neither deep nesting nor a dict put into itself can recurse or leak.
struct Node {
  Kind kind = Kind::none;
  std::int64_t integer = 0;  // integer and boolean value
  std::string text;
  std::vector<std::uint32_t> items;                              // tuple
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;  // dict and OrderedDict
  // For a global, the Global enumerator; for a storage, its index in storages_; for a tensor, its
  // index in tensors_.
  std::size_t index = 0;  // the global, the storage or the tensor
};

// Any other module or name gives nullopt, which global() refuses.
std::optional<Global> globalNamed(std::string_view module, std::string_view name) {
  if (module == "collections" && name == "OrderedDict") return Global::orderedDict;
  if (module == "torch._utils" && name == "_rebuild_tensor_v2") return Global::rebuildTensor;
  if (module != "torch") return std::nullopt;
  if (name == "FloatStorage") return Global::floatStorage;
  if (name == "LongStorage") return Global::longStorage;
  if (name == "HalfStorage") return Global::halfStorage;
  if (name == "BFloat16Storage") return Global::bfloat16Storage;
  return std::nullopt;
}

// Only the four storage globals name an element type; OrderedDict and _rebuild_tensor_v2 give
// nullopt.
std::optional<StorageType> storageTypeOf(Global global) {
  switch (global) {
    case Global::floatStorage:
      return StorageType::float32;
    case Global::longStorage:
      return StorageType::int64;
    case Global::halfStorage:
      return StorageType::float16;
    case Global::bfloat16Storage:
      return StorageType::bfloat16;
    default:
      return std::nullopt;
  }
}

// Keeps the bytes and the limits by reference, so both must outlive it; read builds and runs it in
// one expression.
class Machine {
 public:
  Machine(std::string_view bytes, const StateDictPickle::Limits& limits)
      : bytes_(bytes), limits_(limits) {}

  // The operation count bounds the work, and with it the arena, since each operation adds at most
  // one node. A valid stream ends exactly at STOP, with no open mark and one value on the stack.
  PickledStateDict run() {
    for (size_t operations = 0;; ++operations) {
      // Checked before each opcode is read, so a maxOperations of 0 refuses every stream.
      if (operations == limits_.maxOperations) {
        brokenPickle("has more than " + std::to_string(limits_.maxOperations) + " operations");
      }
      if (position_ >= bytes_.size()) brokenPickle("ends without its STOP operation");
      const size_t at = position_;
      const auto opcode = static_cast<unsigned char>(bytes_[position_++]);
      if (opcode == '.') break;
      step(opcode, at);
    }
    if (position_ != bytes_.size()) brokenPickle("has bytes after its STOP operation");
    if (!marks_.empty() || stack_.size() != 1) brokenPickle("leaves more than the state dict");
    return result(stack_.back());
  }

 private:
  // Opcodes as pickle protocol 2 defines them: PROTO, GLOBAL, MARK, EMPTY_TUPLE, TUPLE, TUPLE1 to
  // TUPLE3, EMPTY_DICT, SETITEM, SETITEMS, BINUNICODE, BININT, BININT1, BININT2, LONG1, BINPUT,
  // LONG_BINPUT, BINGET, LONG_BINGET, NEWTRUE, NEWFALSE, NONE, REDUCE, BINPERSID and BUILD.
  void step(unsigned char opcode, size_t at) {
    switch (opcode) {
      case 0x80:
        protocol(at);
        break;
      case 'c':
        global();
        break;
      case '(':
        // A mark is the stack height at the time it is set.
        marks_.push_back(stack_.size());
        break;
      case ')':
        push(Node{.kind = Kind::tuple});
        break;
      case 't':
        tuple(popToMark());
        break;
      case 0x85:
      case 0x86:
      case 0x87:
        // 0x85, 0x86 and 0x87 take 1, 2 and 3 items: 0x86 - 0x84 = 2.
        tuple(popItems(opcode - 0x84u));
        break;
      case '}':
        push(Node{.kind = Kind::dict});
        break;
      case 's':
        setItems(popItems(2));
        break;
      case 'u':
        setItems(popToMark());
        break;
      case 'X':
        // A 4-byte little-endian length, then that many bytes, kept as they are without any UTF-8
        // check.
        push(Node{.kind = Kind::string, .text = std::string(take(little(4), "a string"))});
        break;
      case 'J':
        // BININT is signed: the cast to int32 makes 0xFFFFFFFF into -1. BININT1 and BININT2 below
        // are unsigned.
        push(integer(static_cast<std::int32_t>(little(4))));
        break;
      case 'K':
        push(integer(static_cast<std::int64_t>(little(1))));
        break;
      case 'M':
        push(integer(static_cast<std::int64_t>(little(2))));
        break;
      case 0x8a:
        push(integer(long1()));
        break;
      case 'q':
        put(little(1));
        break;
      case 'r':
        put(little(4));
        break;
      case 'h':
        get(little(1));
        break;
      case 'j':
        get(little(4));
        break;
      case 0x88:
      case 0x89:
        push(Node{.kind = Kind::boolean, .integer = opcode == 0x88 ? 1 : 0});
        break;
      case 'N':
        push(Node{});
        break;
      case 'R':
        reduce();
        break;
      case 'Q':
        persistentId();
        break;
      case 'b':
        build();
        break;
      default: {
        // "0x" plus two hex digits plus the terminator fits in 8 bytes.
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x", opcode);
        refusePickle("has the operation " + std::string(hex) + " at byte " + std::to_string(at) +
                     ", which PyTorch's state dicts do not use");
      }
    }
  }

  // ---- reading the stream ----

  std::string_view take(std::uint64_t count, const char* what) {
    // Comparing with the bytes left, instead of adding count to position_, cannot overflow.
    if (count > bytes_.size() - position_) brokenPickle(std::string("ends inside ") + what);
    const std::string_view taken = bytes_.substr(position_, static_cast<size_t>(count));
    position_ += static_cast<size_t>(count);
    return taken;
  }

  // Least significant byte first: the bytes 0x34 0x12 give 0x1234.
  std::uint64_t little(size_t width) {
    const std::string_view field = take(width, "an operation");
    std::uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
      value |= static_cast<std::uint64_t>(static_cast<unsigned char>(field[i])) << (8 * i);
    }
    return value;
  }

  // GLOBAL's module and name each end with a newline, which is consumed; a missing newline or a
  // line over 256 bytes counts as broken.
  std::string_view line() {
    const size_t end = bytes_.find('\n', position_);
    if (end == std::string_view::npos || end - position_ > 256) {
      brokenPickle("has a broken GLOBAL operation");
    }
    const std::string_view text = bytes_.substr(position_, end - position_);
    position_ = end + 1;
    return text;
  }

  // LONG1: a width byte, then that many bytes of little-endian two's complement. Width 0 gives 0,
  // and widths over 8 are refused.
  std::int64_t long1() {
    const std::uint64_t width = little(1);
    if (width > 8) refusePickle("holds an integer wider than 64 bits");
    const std::string_view digits = take(width, "an integer");
    std::uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
      value |= static_cast<std::uint64_t>(static_cast<unsigned char>(digits[i])) << (8 * i);
    }
    // Widths under 8 with the top bit set are negative: width 1 with the byte 0xFF gives -1. Width
    // 8 already fills the value.
    if (width > 0 && width < 8 && (static_cast<unsigned char>(digits[width - 1]) & 0x80)) {
      value |= ~std::uint64_t{0} << (8 * width);  // sign extension
    }
    return static_cast<std::int64_t>(value);
  }

  // ---- the stack ----

  static Node integer(std::int64_t value) { return Node{.kind = Kind::integer, .integer = value}; }

  // Nodes are never removed, so the returned index stays valid, but references into nodes_ do not
  // survive a push.
  std::uint32_t push(Node node) {
    nodes_.push_back(std::move(node));
    const auto index = static_cast<std::uint32_t>(nodes_.size() - 1);
    stack_.push_back(index);
    return index;
  }

  // Refuses to pop below the latest mark, so a lone pop cannot take an item belonging to a marked
  // group.
  std::uint32_t pop() {
    if (stack_.empty() || (!marks_.empty() && marks_.back() == stack_.size())) {
      brokenPickle("takes a value from an empty stack");
    }
    const std::uint32_t top = stack_.back();
    stack_.pop_back();
    return top;
  }

  // Filled from the end so the items keep stream order: a stack ending a, b gives {a, b}.
  std::vector<std::uint32_t> popItems(size_t count) {
    std::vector<std::uint32_t> items(count);
    for (size_t i = count; i-- > 0;) items[i] = pop();
    return items;
  }

  // Takes everything above the latest mark, in order, and drops that mark.
  std::vector<std::uint32_t> popToMark() {
    if (marks_.empty()) brokenPickle("uses a mark it never set");
    const size_t mark = marks_.back();
    marks_.pop_back();
    std::vector<std::uint32_t> items(stack_.begin() + static_cast<std::ptrdiff_t>(mark),
                                     stack_.end());
    stack_.resize(mark);
    return items;
  }

  // Same guard as pop, without removing; the reference is invalid after the next push.
  Node& top() {
    if (stack_.empty() || (!marks_.empty() && marks_.back() == stack_.size())) {
      brokenPickle("takes a value from an empty stack");
    }
    return nodes_[stack_.back()];
  }

  // top() is called only for its empty-stack check. Storing the same index again overwrites it.
  void put(std::uint64_t index) {
    if (index > limits_.maxMemoIndex) brokenPickle("uses an oversized memo index");
    top();
    memo_[static_cast<std::uint32_t>(index)] = stack_.back();
  }

  // Pushes the stored node index itself, so a memo read shares the node rather than copying it.
  void get(std::uint64_t index) {
    const auto found = memo_.find(static_cast<std::uint32_t>(index));
    if (index > limits_.maxMemoIndex || found == memo_.end()) {
      brokenPickle("reads the memo index " + std::to_string(index) + ", which was never stored");
    }
    stack_.push_back(found->second);
  }

  // ---- operations ----

  void protocol(size_t at) {
    // The version byte is read first so position_ stays consistent; PROTO is accepted only as the
    // very first byte.
    const std::uint64_t version = little(1);
    if (at != 0) brokenPickle("names its protocol after the start");
    if (version != 2) {
      refusePickle("is pickle protocol " + std::to_string(version) + "; PyTorch writes protocol 2");
    }
  }

  void global() {
    const std::string module(line());
    const std::string name(line());
    const auto known = globalNamed(module, name);
    if (!known) {
      refusePickle("names the foreign global " + NemoImportError::quoted(module + "." + name));
    }
    push(Node{.kind = Kind::global, .index = static_cast<size_t>(*known)});
  }

  void tuple(std::vector<std::uint32_t> items) {
    push(Node{.kind = Kind::tuple, .items = std::move(items)});
  }

  // Pairs the items as key, value in stream order onto the dict below them; SETITEM passes two
  // items. Duplicate keys are only caught in result.
  void setItems(const std::vector<std::uint32_t>& items) {
    if (items.size() % 2 != 0) brokenPickle("sets a dict item without a value");
    Node& dict = top();
    if (dict.kind != Kind::dict && dict.kind != Kind::orderedDict) {
      brokenPickle("sets an item of something that is not a dict");
    }
    for (size_t i = 0; i < items.size(); i += 2) dict.entries.emplace_back(items[i], items[i + 1]);
  }

  bool isGlobal(std::uint32_t node, Global global) const {
    return nodes_[node].kind == Kind::global && nodes_[node].index == static_cast<size_t>(global);
  }

  const Node& tupleAt(std::uint32_t node, const char* what) const {
    if (nodes_[node].kind != Kind::tuple)
      brokenPickle(std::string("has ") + what + " that is no tuple");
    return nodes_[node];
  }

  // Pops the argument tuple, then the callable. OrderedDict() with no arguments gives an empty
  // OrderedDict; any other call than these two, including OrderedDict with arguments, is refused.
  void reduce() {
    const std::uint32_t arguments = pop();
    const std::uint32_t callable = pop();
    // A copy: pushing the result may move the arena.
    const std::vector<std::uint32_t> args = tupleAt(arguments, "arguments").items;
    if (isGlobal(callable, Global::orderedDict) && args.empty()) {
      push(Node{.kind = Kind::orderedDict});
    } else if (isGlobal(callable, Global::rebuildTensor)) {
      rebuildTensor(args);
    } else {
      refusePickle("calls something other than OrderedDict() or _rebuild_tensor_v2()");
    }
  }

  std::int64_t integerAt(std::uint32_t node, const char* what) const {
    if (nodes_[node].kind != Kind::integer)
      brokenPickle(std::string("has ") + what + " that is no integer");
    return nodes_[node].integer;
  }

  // A tuple of non-negative integers, at most maxRank of them; booleans do not count as integers
  // here.
  std::vector<std::int64_t> sizes(std::uint32_t node, const char* what) const {
    const Node& list = tupleAt(node, what);
    if (list.items.size() > limits_.maxRank) {
      refusePickle("holds a tensor of more than " + std::to_string(limits_.maxRank) +
                   " dimensions");
    }
    std::vector<std::int64_t> values;
    for (std::uint32_t item : list.items) {
      const std::int64_t value = integerAt(item, what);
      if (value < 0) brokenPickle("has " + std::string(what) + " with a negative value");
      values.push_back(value);
    }
    return values;
  }

  // PyTorch's six arguments are storage, offset, size, stride, requires_grad and hooks.
  // requires_grad must be a bool but is not kept, and hooks must be an empty OrderedDict. Bounds
  // are checked only in result, where the tensor's name is known for the message.
  void rebuildTensor(const std::vector<std::uint32_t>& args) {
    if (args.size() != 6) refusePickle("rebuilds a tensor with other arguments than PyTorch's six");
    if (nodes_[args[0]].kind != Kind::storage) brokenPickle("rebuilds a tensor without a storage");
    PickledTensor tensor;
    tensor.storage = nodes_[args[0]].index;
    const std::int64_t offset = integerAt(args[1], "a tensor offset");
    if (offset < 0) brokenPickle("has a negative tensor offset");
    tensor.offset = static_cast<std::uint64_t>(offset);
    tensor.shape = sizes(args[2], "a tensor size");
    tensor.stride = sizes(args[3], "a tensor stride");
    if (tensor.shape.size() != tensor.stride.size()) {
      brokenPickle("gives a tensor a stride of another rank than its size");
    }
    if (nodes_[args[4]].kind != Kind::boolean) brokenPickle("has a requires_grad that is no bool");
    const Node& hooks = nodes_[args[5]];
    if (hooks.kind != Kind::orderedDict || !hooks.entries.empty()) {
      refusePickle("rebuilds a tensor with backward hooks");
    }
    tensors_.push_back(std::move(tensor));
    push(Node{.kind = Kind::tensor, .index = tensors_.size() - 1});
  }

  // Every element the view reaches lies inside its storage (the sums are overflow-checked).
  void checkExtent(const PickledTensor& tensor) const {
    // The last element reached is offset + Σ (size − 1) · stride: offset 10, shape (2, 3), strides
    // (3, 1) gives 10 + 3 + 2 = 15, so the storage needs at least 16 elements.
    const PickledStorage& storage = storages_[tensor.storage];
    std::uint64_t last = tensor.offset;
    bool empty = false;
    bool overflow = false;
    for (size_t axis = 0; axis < tensor.shape.size(); ++axis) {
      if (tensor.shape[axis] == 0) empty = true;
      std::uint64_t reach = 0;
      if (tensor.shape[axis] > 0 &&
          (__builtin_mul_overflow(static_cast<std::uint64_t>(tensor.shape[axis] - 1),
                                  static_cast<std::uint64_t>(tensor.stride[axis]), &reach) ||
           __builtin_add_overflow(last, reach, &last))) {
        overflow = true;
      }
    }
    // A view with a zero-size axis reaches nothing, so only its offset must lie within the
    // storage, up to its end.
    if (overflow || (empty ? tensor.offset > storage.elements : last >= storage.elements)) {
      brokenPickle("holds the tensor " + NemoImportError::quoted(tensor.name) +
                   " past its storage (storage " + NemoImportError::quoted(storage.key) + ")");
    }
  }

  // No element of the storage is reached twice: with the axes ordered by stride, each steps past
  // everything the smaller ones reach. Views PyTorch's parameters have (contiguous, transposed,
  // a part of a larger storage) all pass; a stride of 0 or a view that folds back over itself
  // would make the import write the same weights over and over.
  static void checkDistinctElements(const PickledTensor& tensor) {
    // Axes of size 1 never step and are left out. Shape (2, 3) with strides (3, 1) sorts to (1,
    // 3), (3, 2): stride 1 > 0, reach 2; stride 3 > 2, reach 5, which passes. Strides (2, 1) fail,
    // since stride 2 ≤ 2: element 2 is both [0][2] and [1][0].
    std::vector<std::pair<std::uint64_t, std::uint64_t>> axes;  // stride, size
    for (size_t axis = 0; axis < tensor.shape.size(); ++axis) {
      if (tensor.shape[axis] == 0) return;  // no elements at all
      if (tensor.shape[axis] > 1) {
        axes.emplace_back(static_cast<std::uint64_t>(tensor.stride[axis]),
                          static_cast<std::uint64_t>(tensor.shape[axis]));
      }
    }
    std::sort(axes.begin(), axes.end());
    std::uint64_t reach = 0;  // inside the storage (checkExtent), so nothing overflows
    for (const auto& [stride, size] : axes) {
      if (stride <= reach) {
        brokenPickle("holds the tensor " + NemoImportError::quoted(tensor.name) + " of strides " +
                     sizesText(tensor.stride) + ", which reach elements of its storage more " +
                     "than once");
      }
      reach += (size - 1) * stride;
    }
  }

  // Strides (3, 1) read "(3, 1)".
  static std::string sizesText(const std::vector<std::int64_t>& values) {
    std::string text = "(";
    for (size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
    return text + ")";
  }

  const std::string& stringAt(std::uint32_t node, const char* what) const {
    if (nodes_[node].kind != Kind::string)
      brokenPickle(std::string("has ") + what + " that is no string");
    return nodes_[node].text;
  }

  // 1 to 64 ASCII letters, digits and underscores.
  static bool plainKey(const std::string& key) {
    if (key.empty() || key.size() > 64) return false;
    for (char c : key) {
      const bool plain =
          (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
      if (!plain) return false;
    }
    return true;
  }

  // BINPERSID's id must be ('storage', storage type, key, location, element count); the location
  // is only length-checked. The tuple is copied because the push below may move the arena.
  void persistentId() {
    const Node id = tupleAt(pop(), "a persistent id");
    if (id.items.size() != 5 || nodes_[id.items[0]].kind != Kind::string ||
        nodes_[id.items[0]].text != "storage") {
      refusePickle("has a persistent id that is not a storage");
    }
    const Node& type = nodes_[id.items[1]];
    const auto storageType =
        type.kind == Kind::global ? storageTypeOf(static_cast<Global>(type.index)) : std::nullopt;
    if (!storageType) brokenPickle("has a storage of no storage type");
    const std::string key = stringAt(id.items[2], "a storage key");
    if (!plainKey(key)) brokenPickle("has the odd storage key " + NemoImportError::quoted(key));
    if (stringAt(id.items[3], "a storage location").size() > 64) {
      brokenPickle("has an oversized storage location");
    }
    const std::int64_t elements = integerAt(id.items[4], "a storage size");
    if (elements < 0) brokenPickle("has a storage of negative size");
    push(Node{.kind = Kind::storage,
              .index = storageIndex(key, *storageType, static_cast<std::uint64_t>(elements))});
  }

  // Several tensors may view one storage; it must be the same storage each time.
  size_t storageIndex(const std::string& key, StorageType type, std::uint64_t elements) {
    // The first sight of a key registers the storage; each later sight must give the same type and
    // element count.
    const auto found = storageByKey_.find(key);
    if (found != storageByKey_.end()) {
      const PickledStorage& known = storages_[found->second];
      if (known.type != type || known.elements != elements) {
        brokenPickle("describes the storage " + NemoImportError::quoted(key) + " in two ways");
      }
      return found->second;
    }
    storages_.push_back({key, type, elements});
    storageByKey_.emplace(key, storages_.size() - 1);
    return storages_.size() - 1;
  }

  // BUILD pops the state and leaves its object on the stack; only an OrderedDict may receive one,
  // and the state is dropped.
  void build() {
    pop();  // the state: the state dict's _metadata, which says nothing the import needs
    if (top().kind != Kind::orderedDict)
      refusePickle("sets the state of something other than an OrderedDict");
  }

  // Entries keep the dict's order, and storages keep the order they were first seen. Each tensor
  // is copied out of tensors_ and given its name, so a tensor node reached under two names yields
  // two tensors.
  PickledStateDict result(std::uint32_t root) const {
    const Node& dict = nodes_[root];
    if (dict.kind != Kind::orderedDict) refusePickle("holds something other than a state dict");
    PickledStateDict stateDict;
    stateDict.storages = storages_;
    std::set<std::string, std::less<>> names;
    for (const auto& [key, value] : dict.entries) {
      const std::string& name = stringAt(key, "a tensor name");
      if (name.empty() || name.size() > limits_.maxNameBytes) {
        brokenPickle("has an empty or oversized tensor name");
      }
      if (nodes_[value].kind != Kind::tensor) {
        refusePickle("holds a value that is no tensor under " + NemoImportError::quoted(name));
      }
      // Names must be unique; the same name set twice by SETITEM ends up here.
      if (!names.insert(name).second)
        brokenPickle("names the tensor " + NemoImportError::quoted(name) + " twice");
      PickledTensor tensor = tensors_[nodes_[value].index];
      tensor.name = name;
      checkExtent(tensor);
      checkDistinctElements(tensor);
      stateDict.tensors.push_back(std::move(tensor));
    }
    return stateDict;
  }

  // Only a view; read's caller owns the bytes.
  std::string_view bytes_;
  const StateDictPickle::Limits& limits_;
  // The next byte to read.
  size_t position_ = 0;
  // Every value ever pushed, referred to by index from the stack, the memo and other nodes.
  std::vector<Node> nodes_;
  std::vector<std::uint32_t> stack_;
  // Stack heights at each open MARK, innermost last.
  std::vector<size_t> marks_;
  // Memo index to node index.
  std::unordered_map<std::uint32_t, std::uint32_t> memo_;
  // storageByKey_ maps each key to its index here; the two are appended together.
  std::vector<PickledStorage> storages_;
  std::map<std::string, size_t, std::less<>> storageByKey_;
  // In creation order, indexed by tensor nodes; only those a state dict entry reaches are
  // returned.
  std::vector<PickledTensor> tensors_;
};

}  // namespace

// A fresh Machine per call, so nothing carries over between reads.
PickledStateDict StateDictPickle::read(std::string_view bytes, const Limits& limits) {
  return Machine(bytes, limits).run();
}

}  // namespace velnor::nemo
