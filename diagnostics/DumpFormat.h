// The dump file's self-describing format, shared by the dump writer and the
// reader. All values little-endian and packed; a string is a u8 length and
// that many characters (at most 255, no terminator).
//
// The file: header (string "VLDF", u8 2, u8 0), the schema (tag 1, the 22
// structure definitions, tag 2), then value records (tag 6, u32 structure id,
// the field values in definition order, tag 7): the structure part first,
// then the live part.
//
// A structure definition is tag 3, u32 id, string name, its field
// definitions (tag 5, u8 type code, u32 structure id for codes 11 and 139
// only, string name) and tag 4. A field of code 11 is the named structure's
// values nested without tags; 128 + code is a list: u32 count, then the
// elements.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QbIoKyr {
namespace Dump {

// Holds the constants and tables that let a dump be read without the code that wrote it. Tags
// frame definitions and records, type codes tell how a field's bytes are read, and ids tie a
// record or a nested field to its definition. Each structure has a field table, and kSchema
// gathers the tables in the order WriteSchema puts them into the file. The tables only describe:
// DumpWriter.cpp emits the values in separate code, which has to keep the same fields in the same
// order, because a record repeats neither names nor types.
inline constexpr char kFileMagic[] = "VLDF";
// Major and minor follow the magic as one byte each, so the header takes 7 bytes: 1 for the
// length, 4 for the characters and 2 for the version.
inline constexpr uint8_t kFormatMajor = 2;
inline constexpr uint8_t kFormatMinor = 0;
// The largest length a u8 can hold. WriteText cuts longer text here; a length of 256 would be
// stored as 0, and a reader would take the characters for the next field.
inline constexpr uint32_t kMaxStringLength = 255;

namespace Tag {
inline constexpr uint8_t SchemaBegin = 1;
inline constexpr uint8_t SchemaEnd = 2;
inline constexpr uint8_t StructBegin = 3;
inline constexpr uint8_t StructEnd = 4;
// Neither the schema nor a definition states a count. After a field, the next byte is 5 for one
// more field or 4 for the end; after a 4 it is 3 for one more structure or 2 for the end of the
// schema.
inline constexpr uint8_t Field = 5;
inline constexpr uint8_t RecordBegin = 6;
// A record states no length, so a reader reaches this tag only by decoding each field from the
// definition. A 7 among the values means nothing by itself.
inline constexpr uint8_t RecordEnd = 7;
}  // namespace Tag

namespace Type {
inline constexpr uint8_t I16 = 2;
inline constexpr uint8_t I32 = 3;
inline constexpr uint8_t I64 = 4;
inline constexpr uint8_t U8 = 5;
inline constexpr uint8_t U16 = 6;
inline constexpr uint8_t U32 = 7;
inline constexpr uint8_t F32 = 9;
inline constexpr uint8_t F64 = 10;
inline constexpr uint8_t Struct = 11;
inline constexpr uint8_t String = 12;
// Set on top of an element's code, so code & 127 gives the element type back: 139 & 127 is 11, a
// list of structures.
inline constexpr uint8_t ListFlag = 128;
inline constexpr uint8_t Bytes = ListFlag | U8;       // 133
inline constexpr uint8_t U32List = ListFlag | U32;    // 135
inline constexpr uint8_t F32List = ListFlag | F32;    // 137
inline constexpr uint8_t StructList = ListFlag | Struct;  // 139

// A code followed by a structure id in its field definition.
constexpr bool NamesStructure(uint8_t code) { return code == Struct || code == StructList; }
}  // namespace Type

namespace Id {
// These numbers go into the file, after tag 6 and in fields of codes 11 and 139, so they have to
// be unique. They start at 1, which leaves 0 for fields that name no structure. They do not give
// the order of kSchema, where id 4 comes first.
inline constexpr uint32_t KpuStructure = 1;
inline constexpr uint32_t PartStructure = 2;
inline constexpr uint32_t ModuleStructure = 3;
inline constexpr uint32_t QbIoAdiInitData = 4;
inline constexpr uint32_t DataPointerInfo = 5;
inline constexpr uint32_t ImageSection = 6;
inline constexpr uint32_t TimeUInt32Pair = 7;
inline constexpr uint32_t TimeFloatPair = 8;
inline constexpr uint32_t MoverIdDiagData = 9;
inline constexpr uint32_t Mover = 10;
inline constexpr uint32_t ProductIdentity = 11;
inline constexpr uint32_t PartConfig = 12;
inline constexpr uint32_t TrackStructure = 13;
inline constexpr uint32_t MoverPosition = 14;
inline constexpr uint32_t EncoderSystemLiveData = 15;
inline constexpr uint32_t ServolinInput = 16;
inline constexpr uint32_t ServolinOutput = 17;
inline constexpr uint32_t Transform2D = 18;
inline constexpr uint32_t CoeDatabase = 19;
inline constexpr uint32_t OnaPartStructure = 20;
inline constexpr uint32_t OnaTarget = 21;
inline constexpr uint32_t OnaMover = 22;
}  // namespace Id

// One row of a structure's table. WriteSchema writes structId only when NamesStructure holds for
// the type, so the 0 of a plain field stays out of the file.
struct FieldDef {
  uint8_t type;
  uint32_t structId;  // for Type::Struct and Type::StructList, else 0
  const char* name;
};

// Points at its field table instead of holding it, so tables of different lengths fit into one
// array. The table and the names have to outlive the entry, as the constants and literals here do.
struct StructDef {
  uint32_t id;
  const char* name;
  const FieldDef* fields;
  size_t fieldCount;
};

// --- the 22 structures ------------------------------------------------------------

inline constexpr FieldDef kKpuStructure[] = {
    {Type::U32, 0, "ObjectId"},          {Type::U32, 0, "ParentObjectId"},   {Type::String, 0, "Name"},
    {Type::U32List, 0, "MoverObjectIds"}, {Type::U32List, 0, "PartObjectIds"}, {Type::U32List, 0, "TaskObjectIds"},
    {Type::U32List, 0, "TrackObjectIds"}, {Type::F64, 0, "MoverWidth"},       {Type::I32, 0, "MoverType"},
    {Type::I32, 0, "MagnetPlateType"},   {Type::I32, 0, "MoverSortOrder"},   {Type::I32, 0, "OperationMode"},
    {Type::U32, 0, "TeachingFileNumber"},
};
// WriteParts writes these fields in this order for both kinds of part record: alone under id 2,
// and as the nested first field under id 20. A change here affects both.
inline constexpr FieldDef kPartStructure[] = {
    {Type::U32, 0, "ObjectId"},      {Type::U32, 0, "ParentObjectId"},         {Type::String, 0, "Name"},
    {Type::U32List, 0, "ModuleObjectIds"}, {Type::U32, 0, "TaskObjectId"},     {Type::U32, 0, "GlobalNumber"},
    {Type::U8, 0, "IsClosed"},       {Type::F64, 0, "Length"},                 {Type::I32, 0, "ModuleSide"},
    {Type::Struct, Id::Transform2D, "OriginTransform"},
};
// The closing list nests twice: each DataPointerInfo brings its own name, id and counted list of
// InitDatas.
inline constexpr FieldDef kModuleStructure[] = {
    {Type::U32, 0, "ObjectId"},
    {Type::U32, 0, "ParentObjectId"},
    {Type::String, 0, "Name"},
    {Type::U32, 0, "ModuleType"},
    {Type::Struct, Id::ProductIdentity, "DriveConfigIdentity"},
    {Type::Struct, Id::ProductIdentity, "DriveOnlineIdentity"},
    {Type::String, 0, "DriveName"},
    {Type::U32, 0, "DriveObjectId"},
    {Type::Struct, Id::ProductIdentity, "EncoderConfigIdentity"},
    {Type::Struct, Id::ProductIdentity, "EncoderOnlineIdentity"},
    {Type::String, 0, "EncoderName"},
    {Type::U32, 0, "EncoderObjectId"},
    {Type::U32, 0, "LypTerminalObjectId"},
    {Type::U32, 0, "TaskObjectId"},
    {Type::U32, 0, "GlobalNumber"},
    {Type::U32, 0, "PositionIndex"},
    {Type::F64, 0, "Length"},
    {Type::F64, 0, "Offset"},
    {Type::F64, 0, "Scaling"},
    {Type::U32, 0, "Polarity"},
    {Type::StructList, Id::DataPointerInfo, "DataPointerInfos"},
};
// Four u32 make 16 bytes an element. WriteModule copies each AreaLink from memory into this place,
// so its layout and this table have to agree.
inline constexpr FieldDef kQbIoAdiInitData[] = {
    {Type::U32, 0, "ObjectId"}, {Type::U32, 0, "Adi"}, {Type::U32, 0, "Offset"}, {Type::U32, 0, "Size"}};
inline constexpr FieldDef kDataPointerInfo[] = {
    {Type::String, 0, "Name"}, {Type::U32, 0, "ParameterId"}, {Type::StructList, Id::QbIoAdiInitData, "InitDatas"}};
// ObjectId, AreaNumber and Offset tell where the bytes came from; their number is the count at the
// head of Data, so there is no size field.
inline constexpr FieldDef kImageSection[] = {{Type::U32, 0, "ObjectId"},
                                             {Type::String, 0, "DeviceName"},
                                             {Type::U32, 0, "AreaNumber"},
                                             {Type::U32, 0, "Offset"},
                                             {Type::Bytes, 0, "Data"}};
// This pair and the float pair below are 8 bytes without gaps, which lets WriteRing copy a ring's
// samples as they lie in memory.
inline constexpr FieldDef kTimeUInt32Pair[] = {{Type::U32, 0, "ElapsedCycles"}, {Type::U32, 0, "Value"}};
inline constexpr FieldDef kTimeFloatPair[] = {{Type::U32, 0, "ElapsedCycles"}, {Type::F32, 0, "Value"}};
// Each buffer has its own count, so the four may differ in length. Id is text although the
// detected id is a number; WriteMovers formats it.
inline constexpr FieldDef kMoverIdDiagData[] = {
    {Type::StructList, Id::TimeUInt32Pair, "Control2Buffer"}, {Type::StructList, Id::TimeUInt32Pair, "Status2Buffer"},
    {Type::StructList, Id::TimeFloatPair, "CurrentBuffer"},   {Type::StructList, Id::TimeFloatPair, "PositionBuffer"},
    {Type::String, 0, "Id"},
};
// Differs from OnaMover only in the last field, so WriteMovers shares its code up to there.
inline constexpr FieldDef kMover[] = {
    {Type::U32, 0, "ObjectId"},     {Type::U32, 0, "ParentObjectId"},
    {Type::String, 0, "Name"},      {Type::U32, 0, "TaskObjectId"},
    {Type::Struct, Id::ServolinInput, "ServolinInput"}, {Type::Struct, Id::ServolinOutput, "ServolinOutput"},
    {Type::Struct, Id::MoverIdDiagData, "MoverIdDiagData"},
};
inline constexpr FieldDef kProductIdentity[] = {
    {Type::U32, 0, "Vendor"}, {Type::U32, 0, "Code"}, {Type::U32, 0, "Revision"}, {Type::U32, 0, "Serial"}};
// Polarity is signed here, while a track's and a module's Polarity are u32.
inline constexpr FieldDef kPartConfig[] = {{Type::U32, 0, "ObjectId"}, {Type::I32, 0, "Polarity"}};
inline constexpr FieldDef kTrackStructure[] = {
    {Type::U32, 0, "ObjectId"}, {Type::U32, 0, "ParentObjectId"},       {Type::String, 0, "Name"},
    {Type::U8, 0, "IsClosed"},  {Type::U8, 0, "IsIncludedInDetection"}, {Type::U32, 0, "Polarity"},
    {Type::F64, 0, "Offset"},   {Type::StructList, Id::PartConfig, "PartConfigs"},
};
inline constexpr FieldDef kMoverPosition[] = {
    {Type::F64, 0, "PartPosition"}, {Type::U32, 0, "PartObjectId"}, {Type::U32, 0, "TrackObjectId"}};
// Fields after a list have no fixed offset: with 2 detected positions, DetectionCycleCount starts
// 4 + 4 + 2 * 16 = 40 bytes into the values.
inline constexpr FieldDef kEncoderSystemLiveData[] = {
    {Type::U32, 0, "ParentObjectId"},
    {Type::StructList, Id::MoverPosition, "DetectedMoverPositions"},
    {Type::U32, 0, "DetectionCycleCount"},
    {Type::I32, 0, "MoverIdDetectionMode"},
    {Type::I64, 0, "MoverIdDetectionStartTimestamp"},
    {Type::I32, 0, "MoverPositionAssignment"},
    {Type::U8, 0, "IsIdDetectionSuccessful"},
    {Type::U32List, 0, "SearchedTrackOrder"},
};
// Written as the memory image of the C++ ServolinInput, so order and types have to match it byte
// for byte, reserves included. The sum is 104 bytes: 10 f64 (80), 3 u32 (12), 4 u8 (4) and 4
// values of 16 bits (8).
inline constexpr FieldDef kServolinInput[] = {
    {Type::F64, 0, "ActPosition"},      {Type::F64, 0, "ActAmplitude"},  {Type::F64, 0, "ActVelocity"},
    {Type::F64, 0, "ActCurrent"},       {Type::F64, 0, "ActPosition2"},  {Type::F64, 0, "ActAmplitude2"},
    {Type::F64, 0, "ActVoltage"},       {Type::F64, 0, "dReserve1"},     {Type::F64, 0, "ActTrackPosition"},
    {Type::U32, 0, "ActTrackObjectId"}, {Type::U32, 0, "reserve2"},      {Type::F64, 0, "ActPartLength"},
    {Type::U32, 0, "ActPartObjectId"},  {Type::U8, 0, "ActPartIsClosed"}, {Type::U8, 0, "bReserve1"},
    {Type::U8, 0, "bReserve2"},         {Type::U8, 0, "bReserve3"},      {Type::U16, 0, "Status"},
    {Type::U16, 0, "Status2"},          {Type::U16, 0, "reserve5"},      {Type::I16, 0, "reserve6"},
};
// Also a memory image: 11 f64 and 4 values of 16 bits give 88 + 8 = 96 bytes.
inline constexpr FieldDef kServolinOutput[] = {
    {Type::F64, 0, "SetPosition"},   {Type::F64, 0, "SetVelocity"},   {Type::F64, 0, "SetVelocityLimit"},
    {Type::F64, 0, "SetCurrent"},    {Type::F64, 0, "SetCurrentD"},   {Type::F64, 0, "SetCurrentLimit"},
    {Type::F64, 0, "SetComPosition"}, {Type::F64, 0, "SetVoltageQ"},  {Type::F64, 0, "SetVoltageD"},
    {Type::F64, 0, "SetMultiplex1"}, {Type::F64, 0, "SetMultiplex2"}, {Type::U16, 0, "Control"},
    {Type::U16, 0, "Control2"},      {Type::U16, 0, "SetOperationMode"}, {Type::I16, 0, "SetMultiplex3"},
};
inline constexpr FieldDef kTransform2D[] = {{Type::F32, 0, "X"}, {Type::F32, 0, "Y"}, {Type::F32, 0, "Alpha"}};
inline constexpr FieldDef kCoeDatabase[] = {
    {Type::U32, 0, "Alignment"}, {Type::Bytes, 0, "ValueCountTable"}, {Type::Bytes, 0, "Data"}};
// The nested part adds no tags, so the values are those of a PartStructure with three more fields
// behind them.
inline constexpr FieldDef kOnaPartStructure[] = {
    {Type::Struct, Id::PartStructure, "PartStructure"},
    {Type::F32, 0, "StartExtension"},
    {Type::F32, 0, "EndExtension"},
    {Type::U32, 0, "ObjectIdOfMcTrack"},
};
// ObjectIdsOfActiveModules and ModulePositions belong together by index, yet each list carries its
// own count.
inline constexpr FieldDef kOnaTarget[] = {
    {Type::U32, 0, "ObjectIdOfLeftModule"},
    {Type::U32List, 0, "ObjectIdsOfActiveModules"},
    {Type::U32, 0, "ObjectIdOfRightModule"},
    {Type::F32List, 0, "ModulePositions"},
};
inline constexpr FieldDef kOnaMover[] = {
    {Type::U32, 0, "ObjectId"},     {Type::U32, 0, "ParentObjectId"},
    {Type::String, 0, "Name"},      {Type::U32, 0, "TaskObjectId"},
    {Type::Struct, Id::ServolinInput, "ServolinInput"}, {Type::Struct, Id::ServolinOutput, "ServolinOutput"},
    {Type::Struct, Id::OnaTarget, "OnaTarget"},
};

// One identifier gives the id, the name in the file and the table, so the three cannot drift
// apart: QB_DUMP_STRUCT(Mover) becomes id 10, "Mover", kMover and 7 fields. Renaming the
// identifier also renames the structure in the file.
#define QB_DUMP_STRUCT(name) StructDef{Id::name, #name, k##name, sizeof(k##name) / sizeof(FieldDef)}
// In the order the schema defines them.
inline constexpr StructDef kSchema[] = {
    QB_DUMP_STRUCT(QbIoAdiInitData),  QB_DUMP_STRUCT(PartConfig),      QB_DUMP_STRUCT(ProductIdentity),
    QB_DUMP_STRUCT(DataPointerInfo),  QB_DUMP_STRUCT(Transform2D),     QB_DUMP_STRUCT(KpuStructure),
    QB_DUMP_STRUCT(PartStructure),    QB_DUMP_STRUCT(ModuleStructure), QB_DUMP_STRUCT(TrackStructure),
    QB_DUMP_STRUCT(ImageSection),     QB_DUMP_STRUCT(TimeFloatPair),   QB_DUMP_STRUCT(TimeUInt32Pair),
    QB_DUMP_STRUCT(MoverIdDiagData),  QB_DUMP_STRUCT(Mover),           QB_DUMP_STRUCT(MoverPosition),
    QB_DUMP_STRUCT(EncoderSystemLiveData), QB_DUMP_STRUCT(ServolinInput), QB_DUMP_STRUCT(ServolinOutput),
    QB_DUMP_STRUCT(CoeDatabase),      QB_DUMP_STRUCT(OnaPartStructure), QB_DUMP_STRUCT(OnaTarget),
    QB_DUMP_STRUCT(OnaMover),
};
#undef QB_DUMP_STRUCT
// The order contains forward references: Mover names ServolinInput and ServolinOutput, which are
// defined after it, so a reader can resolve all ids only once it has reached tag 2.
inline constexpr size_t kSchemaCount = sizeof(kSchema) / sizeof(StructDef);
// Stops the build when a structure is added or dropped and this number is not changed with it. It
// checks the count, not that the ids differ.
static_assert(kSchemaCount == 22);

}  // namespace Dump
}  // namespace QbIoKyr
