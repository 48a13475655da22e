// Reader of the MSFT binary type library format: header, segment directory, names, strings,
// GUIDs, typeinfo records, member blocks, encoded types, imports. Nothing is read without a
// bounds check first; any inconsistency refuses the whole file.
#include "oleaut/typelib/typelib_model.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace platform::typelib {
namespace {

// Fixed header length. A buffer shorter than this is refused as TYPE_E_UNSUPFORMAT before any
// field is read.
constexpr uint32_t kHeaderSize = 0x54;
// The one header version accepted, compared against the dword at offset 4.
constexpr uint32_t kFormatVersion = 0x00010002;
// Size of one typeinfo record. It also caps the type count: a file of `size` bytes cannot claim
// more than size / 0x64 types.
constexpr uint32_t kTypeInfoRecordSize = 0x64;
constexpr int kSegmentCount = 15;
// Limit on nested type descriptions (pointer to pointer to array ...). It bounds recursion,
// including cycles between descriptions, which the memo cannot stop because an entry is memoized
// only after its children are read.
constexpr int kMaxTypeDepth = 32;

// Indexes into the 15-entry segment directory that the reader looks up.
enum Segment {
    kTypeInfoSegment = 0,
    kImportInfoSegment = 1,
    kImportFileSegment = 2,
    kReferenceSegment = 3,
    kGuidSegment = 5,
    kNameSegment = 7,
    kStringSegment = 8,
    kTypeDescSegment = 9,
    kArrayDescSegment = 10,
    kCustomDataSegment = 11,
};

// Thrown inside the reader only; ParseTypeLibrary turns it into its HRESULT.
struct FormatError {
    // TYPE_E_INVDATAREAD for bounds or consistency failures, TYPE_E_UNSUPFORMAT for a wrong format
    // or version.
    HRESULT code;
};

[[noreturn]] void Invalid()
{
    throw FormatError{TYPE_E_INVDATAREAD};
}

// The single check used throughout the reader. A false condition throws, which abandons the whole
// parse.
void Require(bool condition)
{
    if (!condition)
        Invalid();
}

// Decodes one buffer into `lib_`. ReadDirectory must fill `segments_` before any At, NameAt,
// OptionalString or GuidAt call, because those checks use the segment bounds. `typeMemo_` maps
// each encoded type to the node made for it, so repeated references share one node.
class Reader {
public:
    Reader(const BYTE* data, size_t size, LibModel& lib) : data_(data), size_(size), lib_(lib) {}

    void Read()
    {
        // A wrong magic or version means "not this format" (TYPE_E_UNSUPFORMAT) rather than
        // "damaged".
        if (size_ < kHeaderSize || memcmp(data_, "MSFT", 4) != 0 || U32(4) != kFormatVersion)
            throw FormatError{TYPE_E_UNSUPFORMAT};
        const uint32_t varflags = U32(0x14);
        const uint32_t typeCount = U32(0x20);
        uint64_t position = kHeaderSize;
        int32_t helpStringDll = -1;
        // Bit 0x100 of the flags adds a dword, the help string DLL offset, right after the header.
        // The type offset table and directory then move 4 bytes further.
        if (varflags & 0x100) {
            helpStringDll = I32(position);
            position += 4;
        }
        // Checked before the table is read or `types` is resized, so a huge count cannot force a
        // huge allocation.
        Require(typeCount <= size_ / kTypeInfoRecordSize);
        const uint64_t typeOffsets = position;
        position += 4ull * typeCount;
        // The directory follows the typeinfo offset table. For example, with no help string DLL
        // and 3 types, it starts at 0x54 + 12 = 0x60.
        ReadDirectory(position);

        lib_.guid = GuidAt(I32(0x08));
        lib_.hashLcid = U32(0x0C);
        lib_.lcid = U32(0x10);
        const uint32_t syskind = varflags & 0xF;
        // The low four bits of the flags give the SYSKIND, and anything past SYS_WIN64 is refused.
        // The version dword holds major in its low 16 bits and minor in its high 16.
        Require(syskind <= SYS_WIN64);
        lib_.syskind = static_cast<SYSKIND>(syskind);
        lib_.majorVersion = static_cast<WORD>(U32(0x18));
        lib_.minorVersion = static_cast<WORD>(U32(0x18) >> 16);
        lib_.flags = static_cast<WORD>(U32(0x1C));
        lib_.helpString = OptionalString(I32(0x24));
        lib_.helpStringContext = U32(0x28);
        lib_.helpContext = U32(0x2C);
        lib_.name = NameAt(I32(0x38));
        lib_.helpFile = OptionalString(I32(0x3C));
        lib_.helpStringDll = OptionalString(helpStringDll);
        lib_.dispatchRef = U32(0x4C);

        // Imports are read before any href is checked, because CheckHref on an imported href looks
        // them up.
        ReadImports();
        // The IDispatch reference, when present, must be an import href (low bits 01) that names a
        // real import record.
        if (lib_.dispatchRef != static_cast<HREFTYPE>(-1))
            Require((lib_.dispatchRef & 3) == 1 && lib_.ImportOfHref(lib_.dispatchRef) != nullptr);

        // Record offsets first: references between typeinfos are checked against them.
        lib_.types.resize(typeCount);
        // All record offsets are stored before any record is decoded. A local href names another
        // record by its offset, so TypeIndexOfHref needs the full list even for types later in the
        // file.
        for (uint32_t i = 0; i < typeCount; ++i) {
            const uint32_t offset = U32(typeOffsets + 4ull * i);
            // Each record must be 4-byte aligned and lie whole inside the typeinfo segment.
            Require(offset % 4 == 0 && InSegment(kTypeInfoSegment, offset, kTypeInfoRecordSize));
            lib_.types[i].recordOffset = offset;
        }
        for (uint32_t i = 0; i < typeCount; ++i)
            ReadTypeInfo(lib_.types[i]);
    }

private:
    // Offset and length are file positions already checked against the buffer. A missing segment
    // is {0, 0}, so only zero-length reads fit in it.
    struct SegmentEntry {
        uint64_t offset = 0;
        uint64_t length = 0;
    };

    // --- primitive reads at file offsets
    void CheckFile(uint64_t offset, uint64_t length) const { Require(offset <= size_ && length <= size_ - offset); }
    // Every read goes through CheckFile first. memcpy avoids unaligned access and gives the host
    // byte order.
    uint32_t U32(uint64_t offset) const
    {
        CheckFile(offset, 4);
        uint32_t value;
        memcpy(&value, data_ + offset, 4);
        return value;
    }
    int32_t I32(uint64_t offset) const { return static_cast<int32_t>(U32(offset)); }
    uint16_t U16(uint64_t offset) const
    {
        CheckFile(offset, 2);
        uint16_t value;
        memcpy(&value, data_ + offset, 2);
        return value;
    }

    // --- segments
    void ReadDirectory(uint64_t position)
    {
        // The whole directory (15 entries of 16 bytes: offset, length, two more dwords) must fit
        // in the buffer before any entry is read.
        CheckFile(position, 16ull * kSegmentCount);
        for (int i = 0; i < kSegmentCount; ++i) {
            const uint64_t entry = position + 16ull * i;
            const int32_t offset = I32(entry);
            const int32_t length = I32(entry + 4);
            // The fourth dword of the first two entries must be 0x0F. Otherwise the file is
            // treated as a format this reader does not know.
            if (i <= 1 && U32(entry + 12) != 0x0F)
                throw FormatError{TYPE_E_UNSUPFORMAT};
            // Offset -1 marks an absent segment. It is recorded as empty instead of being
            // bounds-checked.
            if (offset == -1) {
                segments_[i] = {};
                continue;
            }
            Require(offset >= 0 && length >= 0);
            // A present segment must lie wholly inside the buffer. Later checks against its length
            // then also stay within the buffer.
            CheckFile(static_cast<uint64_t>(offset), static_cast<uint64_t>(length));
            segments_[i] = {static_cast<uint64_t>(offset), static_cast<uint64_t>(length)};
        }
    }
    // Written to avoid overflow. For a segment of length 100, offset 90 and length 12 fail because
    // 12 > 100 - 90. Negative offsets always fail.
    bool InSegment(int segment, int64_t offset, uint64_t length) const
    {
        const SegmentEntry& s = segments_[segment];
        return offset >= 0 && static_cast<uint64_t>(offset) <= s.length && length <= s.length - offset;
    }
    // File offset of `length` bytes at `offset` within `segment`; refuses anything outside it.
    uint64_t At(int segment, int64_t offset, uint64_t length) const
    {
        Require(InSegment(segment, offset, length));
        return segments_[segment].offset + static_cast<uint64_t>(offset);
    }

    // --- texts: 8-bit in the ANSI code page
    Text Widen(uint64_t offset, uint32_t length) const
    {
        // `length` bytes are converted with the ANSI code page. A conversion that yields no
        // characters refuses the file, while a zero length gives an empty text.
        CheckFile(offset, length);
        Text text;
        if (length == 0)
            return text;
        const auto* bytes = reinterpret_cast<const char*>(data_ + offset);
        const int count = MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(length), nullptr, 0);
        Require(count > 0);
        text.resize(static_cast<size_t>(count));
        MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(length), text.data(), count);
        return text;
    }
    // Offset -1 means unnamed and gives an empty text. A name entry is a 12-byte intro whose third
    // dword carries the length in its low byte, so a name is at most 255 bytes, followed by the
    // bytes.
    Text NameAt(int32_t offset) const
    {
        if (offset == -1)
            return Text();
        const uint64_t intro = At(kNameSegment, offset, 12);
        const uint32_t length = U32(intro + 8) & 0xFF;
        return Widen(At(kNameSegment, offset + 12, length), length);
    }
    // Unlike NameAt, absence is kept apart from emptiness: -1 gives present == false. A string
    // entry is a 16-bit length followed by the bytes.
    OptionalText OptionalString(int32_t offset) const
    {
        OptionalText result;
        if (offset == -1)
            return result;
        const uint64_t base = At(kStringSegment, offset, 2);
        const uint32_t length = U16(base);
        result.text = Widen(At(kStringSegment, offset + 2, length), length);
        result.present = true;
        return result;
    }
    // Each GUID entry is 24 bytes and must fit whole in the GUID segment. Only its first 16 bytes,
    // the GUID itself, are copied.
    GUID GuidAt(int32_t offset) const
    {
        GUID id;
        memcpy(&id, data_ + At(kGuidSegment, offset, 24), sizeof id);
        return id;
    }

    // --- imports
    void ReadImports()
    {
        // Import file records sit back to back. Each holds a GUID offset, an LCID, major and minor
        // versions, a word whose value shifted right by 2 is the name length, and the name. The
        // whole is padded to 4 bytes.
        const SegmentEntry& files = segments_[kImportFileSegment];
        uint64_t position = 0;
        while (position < files.length) {
            const uint64_t base = At(kImportFileSegment, static_cast<int64_t>(position), 14);
            ImportFileModel file;
            // The record's position in the segment is what import references use to name it, so it
            // is kept as the file's identity.
            file.offset = static_cast<uint32_t>(position);
            file.guid = GuidAt(I32(base));
            file.lcid = U32(base + 4);
            file.majorVersion = U16(base + 8);
            file.minorVersion = U16(base + 10);
            const uint32_t length = U16(base + 12) >> 2;
            file.fileName = Widen(At(kImportFileSegment, static_cast<int64_t>(position) + 14, length), length);
            lib_.importFiles.push_back(std::move(file));
            // For example, a name of 5 bytes at position 0 takes 19 bytes, and the next record
            // starts at (0 + 14 + 5 + 3) & ~3 = 20.
            position = (position + 14 + length + 3) & ~3ull;
        }
        const SegmentEntry& infos = segments_[kImportInfoSegment];
        // Import references are 12-byte records: flags, the offset of their import file record,
        // and either a GUID offset or a typeinfo index. A trailing partial record is ignored.
        for (uint64_t offset = 0; offset + 12 <= infos.length; offset += 12) {
            const uint64_t base = At(kImportInfoSegment, static_cast<int64_t>(offset), 12);
            ImportRefModel ref;
            ref.offset = static_cast<uint32_t>(offset);
            const uint32_t flags = U32(base);
            const uint32_t fileOffset = U32(base + 4);
            bool found = false;
            // The search does not stop at a match. If several files had the same offset, the last
            // would be kept.
            for (size_t f = 0; f < lib_.importFiles.size(); ++f) {
                if (lib_.importFiles[f].offset == fileOffset) {
                    ref.file = static_cast<uint32_t>(f);
                    found = true;
                }
            }
            Require(found);
            // Flag bit 0x10000 selects lookup by GUID in the other library. Otherwise the third
            // dword is a typeinfo index there.
            ref.byGuid = (flags & 0x10000) != 0;
            if (ref.byGuid)
                ref.guid = GuidAt(I32(base + 8));
            else
                ref.index = U32(base + 8);
            lib_.importRefs.push_back(ref);
        }
    }

    // The low two bits pick the kind. 00 is a local typeinfo, named by its record offset. 01 is an
    // import reference, named by its offset with those bits masked. 10 and 11 are refused.
    void CheckHref(HREFTYPE href) const
    {
        if ((href & 3) == 0)
            Require(lib_.TypeIndexOfHref(href) >= 0);
        else
            Require((href & 3) == 1 && lib_.ImportOfHref(href) != nullptr);
    }

    // --- encoded types, decoded into lib_.nodes
    int32_t TypeAt(int32_t encoded, int depth = 0)
    {
        // Checked before the memo, so the depth limit applies however the description is reached.
        Require(depth < kMaxTypeDepth);
        const auto known = typeMemo_.find(encoded);
        if (known != typeMemo_.end())
            return known->second;
        TypeNode node;
        // A negative encoding carries a plain VARTYPE in its low bits, with no entry in the
        // typedesc segment.
        if (encoded < 0) {
            node.vt = static_cast<VARTYPE>(encoded & VT_TYPEMASK);
            Require(IsPlainType(node.vt));
        } else {
            // A non-negative encoding is an 8-byte typedesc entry: the VARTYPE in its first word,
            // and at +4 the target (child type, href or array offset) according to that VARTYPE.
            const uint64_t base = At(kTypeDescSegment, encoded, 8);
            node.vt = U16(base) & VT_TYPEMASK;
            const int32_t target = I32(base + 4);
            switch (node.vt) {
            case VT_PTR:
            case VT_SAFEARRAY: node.child = TypeAt(target, depth + 1); break;
            case VT_USERDEFINED:
                node.href = static_cast<HREFTYPE>(target);
                CheckHref(node.href);
                break;
            case VT_CARRAY: node.array = ArrayAt(target, depth); break;
            default: Require(IsPlainType(node.vt)); break;
            }
        }
        // Nodes are appended after their children, so a child's index is always below its
        // parent's.
        lib_.nodes.push_back(node);
        const auto index = static_cast<int32_t>(lib_.nodes.size() - 1);
        typeMemo_.emplace(encoded, index);
        return index;
    }
    // VARTYPEs that need no further description, checked against ranges of the VARENUM values.
    static bool IsPlainType(VARTYPE vt)
    {
        return vt <= VT_DECIMAL || (vt >= VT_I1 && vt <= VT_HRESULT) || vt == VT_LPSTR || vt == VT_LPWSTR ||
               vt == VT_INT_PTR || vt == VT_UINT_PTR || vt == VT_FILETIME || vt == VT_CLSID;
    }
    int32_t ArrayAt(int32_t offset, int depth)
    {
        // An array description starts with the element's encoded type and a 16-bit dimension
        // count, which must be at least 1. Then come 8 bytes per dimension: the element count,
        // then the lower bound.
        const uint64_t base = At(kArrayDescSegment, offset, 8);
        const int32_t element = I32(base);
        const uint32_t dimensions = U16(base + 4);
        Require(dimensions >= 1);
        const uint64_t bounds = At(kArrayDescSegment, offset + 8, 8ull * dimensions);
        ArrayModel array;
        array.element = TypeAt(element, depth + 1);
        for (uint32_t d = 0; d < dimensions; ++d)
            array.bounds.push_back({U32(bounds + 8ull * d), I32(bounds + 8ull * d + 4)});
        lib_.arrays.push_back(std::move(array));
        return static_cast<int32_t>(lib_.arrays.size() - 1);
    }

    // --- values
    ConstantValue ValueAt(int32_t reference) const
    {
        ConstantValue value;
        // A negative reference is an inline constant: bits 26-30 give the VARTYPE and the low 26
        // bits the value. For VT_I2 (2), 0x8800FFFF gives raw 0xFFFF, and sign extension from 16
        // bits makes it -1. Other 4-byte types keep the 26 bits unsigned.
        if (reference < 0) {
            value.vt = static_cast<VARTYPE>((static_cast<uint32_t>(reference) >> 26) & 0x1F);
            int64_t raw = reference & 0x03FFFFFF;
            const int width = value.vt == VT_I2 || value.vt == VT_BOOL ? 16 : value.vt == VT_I1 ? 8 : 0;
            if (width != 0) {
                raw &= (1ll << width) - 1;
                if (raw & (1ll << (width - 1)))
                    raw -= 1ll << width;
            }
            value.integer = raw;
            // Checked after decoding, so an inline VT_BSTR or VT_R8 refuses the file.
            Require(IsInlineValueType(value.vt));
            return value;
        }
        // A non-negative reference points into the custom data segment: a 16-bit VARTYPE, then the
        // value in a layout that depends on it.
        const uint64_t base = At(kCustomDataSegment, reference, 2);
        value.vt = U16(base);
        switch (value.vt) {
        case VT_BSTR: {
            const int32_t length = I32(At(kCustomDataSegment, reference + 2, 4));
            // A length of -1 marks a null BSTR, kept apart from an empty one.
            if (length == -1) {
                value.nullText = true;
            } else {
                Require(length >= 0);
                value.text = Widen(At(kCustomDataSegment, reference + 6, static_cast<uint32_t>(length)),
                                   static_cast<uint32_t>(length));
            }
            break;
        }
        case VT_R8:
        case VT_DATE: {
            const uint64_t at = At(kCustomDataSegment, reference + 2, 8);
            memcpy(&value.real, data_ + at, 8);
            break;
        }
        case VT_R4: {
            const uint64_t at = At(kCustomDataSegment, reference + 2, 4);
            float real;
            memcpy(&real, data_ + at, 4);
            // The 4-byte float is stored widened in `real`.
            value.real = real;
            break;
        }
        case VT_CY:
        case VT_I8:
        case VT_UI8: {
            const uint64_t at = At(kCustomDataSegment, reference + 2, 8);
            // CY and 64-bit integers are copied as raw 8 bytes into `integer`.
            memcpy(&value.integer, data_ + at, 8);
            break;
        }
        default:
            Require(IsInlineValueType(value.vt));
            // Other allowed types store 4 bytes, read as signed. VT_UI4 and VT_UINT are then
            // zero-extended so that 0xFFFFFFFF stays 4294967295.
            value.integer = I32(At(kCustomDataSegment, reference + 2, 4));
            if (value.vt == VT_UI4 || value.vt == VT_UINT)
                value.integer = static_cast<uint32_t>(value.integer);
            break;
        }
        return value;
    }
    // Types whose constant fits the 4-byte value form.
    static bool IsInlineValueType(VARTYPE vt)
    {
        switch (vt) {
        case VT_I1:
        case VT_I2:
        case VT_I4:
        case VT_R4:
        case VT_BOOL:
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_HRESULT:
        case VT_ERROR: return true;
        default: return false;
        }
    }

    // --- typeinfo records
    void ReadTypeInfo(TypeInfoModel& type)
    {
        const uint64_t base = At(kTypeInfoSegment, type.recordOffset, kTypeInfoRecordSize);
        // The first dword holds the TYPEKIND in its low four bits and the alignment in bits 11-15.
        const uint32_t typekind = U32(base);
        const uint32_t kind = typekind & 0xF;
        Require(kind < TKIND_MAX);
        type.kind = static_cast<TYPEKIND>(kind);
        type.alignment = static_cast<WORD>((typekind >> 11) & 0x1F);
        const int32_t memoffset = I32(base + 0x04);
        // Member counts: functions in the low 16 bits, variables in the high 16 bits.
        const uint32_t elements = U32(base + 0x18);
        const int32_t posguid = I32(base + 0x2C);
        if (posguid != -1)
            type.guid = GuidAt(posguid);
        type.flags = static_cast<WORD>(U32(base + 0x30));
        type.name = NameAt(I32(base + 0x34));
        type.majorVersion = static_cast<WORD>(U32(base + 0x38));
        type.minorVersion = static_cast<WORD>(U32(base + 0x38) >> 16);
        type.docString = OptionalString(I32(base + 0x3C));
        type.helpStringContext = U32(base + 0x40);
        type.helpContext = U32(base + 0x44);
        // The implemented interface count is a 16-bit field, so at most 65535.
        const uint32_t implCount = U16(base + 0x4C);
        type.sizeVft = U16(base + 0x4E);
        type.sizeInstance = U32(base + 0x50);
        // Meaning depends on the kind. For a coclass it is the first reference record, for an
        // interface or dispinterface the base href, for an alias the encoded aliased type.
        const int32_t datatype1 = I32(base + 0x54);

        switch (type.kind) {
        case TKIND_COCLASS: {
            // The list of implemented interfaces is a chain of distinct 16-byte records of the
            // reference segment: no more of them than the segment holds, none met twice. A chain
            // that comes back to a record it has passed would let a few bytes stand for 65535
            // interfaces.
            Require(implCount <= segments_[kReferenceSegment].length / 16);
            Vector<int32_t> records;
            int32_t record = datatype1;
            for (uint32_t i = 0; i < implCount; ++i) {
                // Each reference record gives the href at +0, the impl flags at +4 and the next
                // record's offset at +12.
                const uint64_t at = At(kReferenceSegment, record, 16);
                ImplModel impl{U32(at), I32(at + 4)};
                CheckHref(impl.href);
                type.impls.push_back(impl);
                records.push_back(record);
                record = I32(at + 12);
            }
            // Any record offset seen twice means the chain loops, so the file is refused.
            std::sort(records.begin(), records.end());
            Require(std::adjacent_find(records.begin(), records.end()) == records.end());
            break;
        }
        case TKIND_INTERFACE:
        case TKIND_DISPATCH:
            // A base is taken only when the count is non-zero and the href is not -1. Even then it
            // is checked like any other href.
            if (implCount > 0 && datatype1 != -1) {
                CheckHref(static_cast<HREFTYPE>(datatype1));
                type.impls.push_back({static_cast<HREFTYPE>(datatype1), 0});
            } else if (type.kind == TKIND_DISPATCH && lib_.dispatchRef != static_cast<HREFTYPE>(-1)) {
                // A dispinterface declared without a base still derives from IDispatch.
                type.impls.push_back({lib_.dispatchRef, 0});
            }
            break;
        case TKIND_ALIAS: type.aliasType = TypeAt(datatype1); break;
        default: break;
        }

        const uint32_t funcCount = elements & 0xFFFF;
        const uint32_t varCount = elements >> 16;
        // A type with no members never reads its member offset, so that offset need not be valid.
        if (funcCount + varCount > 0)
            ReadMembers(type, memoffset, funcCount, varCount);
    }

    // --- member block
    void ReadMembers(TypeInfoModel& type, int32_t memoffset, uint32_t funcCount, uint32_t varCount)
    {
        // The block is a length dword and that many bytes of records. Then come three arrays with
        // one dword per member: member IDs, name offsets and record offsets. Functions come first,
        // then variables.
        Require(memoffset >= 0);
        const uint64_t block = static_cast<uint64_t>(memoffset);
        const uint32_t infoLength = U32(block);
        const uint64_t count = funcCount + varCount;
        const uint64_t records = block + 4;
        const uint64_t arrays = records + infoLength;
        CheckFile(records, infoLength);
        CheckFile(arrays, 12 * count);
        // Records follow one another without overlapping, which bounds the work by the file's size.
        uint64_t previousEnd = 0;
        for (uint64_t k = 0; k < count; ++k) {
            const MEMBERID memid = I32(arrays + 4 * k);
            const int32_t nameOffset = I32(arrays + 4 * (count + k));
            const uint32_t recordOffset = U32(arrays + 4 * (2 * count + k));
            // Each record's length word must fit in the records area.
            Require(recordOffset <= infoLength && infoLength - recordOffset >= 4);
            const uint64_t record = records + recordOffset;
            const uint32_t length = U32(record) & 0xFFFF;
            // Records must lie within the area and appear in order without overlapping. For
            // example, after a record at 0 of length 40, the next may start at 40 but not at 36.
            Require(length <= infoLength - recordOffset && recordOffset >= previousEnd);
            previousEnd = uint64_t{recordOffset} + length;
            if (k < funcCount) {
                FuncModel func = ReadFunction(record, length);
                func.memid = memid;
                func.name = NameAt(nameOffset);
                // Some writers leave the name of a property's second function to its partner.
                if (nameOffset == -1 && !type.funcs.empty() && type.funcs.back().memid == memid)
                    func.name = type.funcs.back().name;
                type.funcs.push_back(std::move(func));
            } else {
                VarModel var = ReadVariable(record, length);
                var.memid = memid;
                var.name = NameAt(nameOffset);
                type.vars.push_back(std::move(var));
            }
        }
    }

    FuncModel ReadFunction(uint64_t record, uint32_t length)
    {
        // A function record has 24 fixed bytes. Then come optional dwords, then one default-value
        // dword per parameter when defaults are present, then 12 bytes per parameter at the very
        // end.
        Require(length >= 24);
        FuncModel func;
        func.returnType = TypeAt(I32(record + 4));
        func.flags = static_cast<WORD>(U32(record + 8));
        // The low two bits of the vtable offset are cleared, leaving a 4-byte-aligned slot offset.
        func.oVft = static_cast<SHORT>(U16(record + 0x0C) & ~3u);
        const uint32_t packed = U32(record + 0x10);
        const uint32_t paramCount = U16(record + 0x14);
        func.cParamsOpt = static_cast<SHORT>(U16(record + 0x16));
        // The packed dword gives funckind in bits 0-2, invkind in bits 3-6, calling convention in
        // bits 8-11, and the has-defaults flag in bit 12.
        const uint32_t funckind = packed & 7;
        const uint32_t invkind = (packed >> 3) & 0xF;
        const uint32_t callconv = (packed >> 8) & 0xF;
        Require(funckind <= FUNC_DISPATCH && callconv < CC_MAX);
        Require(invkind == INVOKE_FUNC || invkind == INVOKE_PROPERTYGET || invkind == INVOKE_PROPERTYPUT ||
                invkind == INVOKE_PROPERTYPUTREF);
        func.funckind = static_cast<FUNCKIND>(funckind);
        func.invkind = static_cast<INVOKEKIND>(invkind);
        func.callconv = static_cast<CALLCONV>(callconv);
        const bool hasDefaults = (packed & 0x1000) != 0;
        const uint64_t fixedAndParams = 24 + 12ull * paramCount + (hasDefaults ? 4ull * paramCount : 0);
        Require(fixedAndParams <= length);
        // The dwords between the fixed part and the defaults are optional fields. For example, a
        // 60-byte record with two parameters and no defaults has 60 - 48 = 12 bytes, so 3 optional
        // dwords: help context and help string are read, help string context is not.
        const uint64_t optionalCount = (length - fixedAndParams) / 4;
        const uint64_t optional = record + 24;
        if (optionalCount > 0)
            func.helpContext = U32(optional);
        if (optionalCount > 1)
            func.helpString = OptionalString(I32(optional + 4));
        if (optionalCount > 5)
            func.helpStringContext = U32(optional + 20);
        const uint64_t params = record + length - 12ull * paramCount;
        const uint64_t defaults = params - 4ull * paramCount;
        for (uint32_t p = 0; p < paramCount; ++p) {
            const uint64_t at = params + 12ull * p;
            ParamModel param;
            param.type = TypeAt(I32(at));
            const int32_t nameOffset = I32(at + 4);
            param.named = nameOffset != -1;
            param.name = NameAt(nameOffset);
            param.flags = static_cast<USHORT>(U32(at + 8));
            if (hasDefaults && (param.flags & PARAMFLAG_FHASDEFAULT)) {
                param.hasDefault = true;
                param.defaultValue = ValueAt(I32(defaults + 4ull * p));
            } else {
                // Without a default value, the flag is cleared so that it always agrees with
                // hasDefault.
                param.flags &= ~PARAMFLAG_FHASDEFAULT;
            }
            func.params.push_back(std::move(param));
        }
        return func;
    }

    VarModel ReadVariable(uint64_t record, uint32_t length)
    {
        // A variable record has 20 fixed bytes. The dword at +0x10 is a constant reference for
        // VAR_CONST and an instance offset otherwise.
        Require(length >= 20);
        VarModel var;
        var.type = TypeAt(I32(record + 4));
        var.flags = static_cast<WORD>(U32(record + 8));
        const uint32_t varkind = U16(record + 0x0C);
        Require(varkind <= VAR_DISPATCH);
        var.varkind = static_cast<VARKIND>(varkind);
        const int32_t value = I32(record + 0x10);
        if (var.varkind == VAR_CONST)
            var.value = ValueAt(value);
        else
            var.offset = static_cast<ULONG>(value);
        // Optional dwords follow the fixed part: help context at +20, help string at +24, help
        // string context at +36. The last needs at least five of them.
        const uint32_t optionalCount = (length - 20) / 4;
        if (optionalCount > 0)
            var.helpContext = U32(record + 20);
        if (optionalCount > 1)
            var.helpString = OptionalString(I32(record + 24));
        if (optionalCount > 4)
            var.helpStringContext = U32(record + 36);
        return var;
    }

    const BYTE* data_;
    size_t size_;
    LibModel& lib_;
    SegmentEntry segments_[kSegmentCount];
    // Keyed by the encoded type value, negative inline encodings included. Its nodes come from
    // task memory like the model's.
    std::map<int32_t, int32_t, std::less<int32_t>, TaskAllocator<std::pair<const int32_t, int32_t>>> typeMemo_;
};

}  // namespace

// On an error `lib` may already hold part of the file. The caller is expected to discard it, as
// LoadFromBytes does by returning before creating a library.
HRESULT ParseTypeLibrary(const BYTE* data, size_t size, LibModel& lib)
{
    try {
        Reader(data, size, lib).Read();
        return S_OK;
    } catch (const FormatError& error) {
        return error.code;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Texts of different lengths never match. Otherwise each pair is compared after folding.
bool NamesEqual(const char16_t* a, size_t aLength, const char16_t* b, size_t bLength)
{
    if (aLength != bLength)
        return false;
    auto fold = [](char16_t c) -> char16_t {
        // ASCII a-z and Latin-1 0xE0-0xFE, except the division sign 0xF7, move up by 0x20 to their
        // capitals. For example, 0xE9 becomes 0xC9. 0xFF is left as is.
        if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
            return static_cast<char16_t>(c - 0x20);
        return c;
    };
    for (size_t i = 0; i < aLength; ++i) {
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

}  // namespace platform::typelib
