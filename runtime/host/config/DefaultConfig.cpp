// The configuration the host runs when it is given none: the simulated oval
// track. One task; per mover an NC axis (the stand-in's MotionAxis) with its
// software drive and the drive's six control modules; a stand-alone
// processing unit in operating mode 2 (simulated module I/O) that places
// the movers 500 mm apart without noise; the simulation object with the
// load Mover1 carries; a closed part of eight modules (two straights and
// two half turns, 2000 mm) with its track; four movers; and a data
// recorder of the movers' images. 40000 cycles on the virtual clock, a dump
// requested at cycle 24000 and the recorder triggered at 36000; every 2000
// cycles a line with each mover's track position.
//
// The order matters: the host takes each state step for all objects in
// list order, so each drive writes its object id into its mover (its
// PREOP->SAFEOP) before the unit's PREOP->SAFEOP sets the simulation up,
// which pairs simulated movers only with the rows that carry a drive; and
// the recorder, last, leaves OP first, giving back the image pointers that
// hold the movers in OP.
//
// It is read by the same reader as any file, so printing it gives a user a
// file to start from.
#include "host/config/SystemConfig.h"

namespace qbstandin {

namespace {

// Objects and tasks are referred to by name, and a name may stand before its object: Drive1 refers
// to Mover1, listed much later, which works because every id is settled before the first object is
// created. Ids and pids are strings because JSON has no hexadecimal numbers. The two can coincide
// without being related: 0x05100114 is a pid in Drive1's list and also the id of VelocityControl1.
// Notes have to stay out here, since ParseJson does not enable RapidJSON's comment or
// trailing-comma extensions. At 250000 ns a cycle, 40000 cycles are 10 s of task time, and a watch
// period of 2000 is 0.5 s.
constexpr char kDefaultConfig[] = R"({
  "tasks": [
    { "name": "KyrTask", "id": "0x02010010", "cycleTimeNs": 250000, "cpu": 1 }
  ],
  "objects": [
    { "class": "MotionAxis", "name": "Axis1", "id": "0x05000110",
      "init": [ { "pid": "0x03002060", "task": "KyrTask" } ] },
    { "class": "CQbServolin", "name": "Drive1", "id": "0x05100110", "parent": "Axis1",
      "init": [ { "pid": "0x00000001", "u32s": [ "Mover1", 1, 0, 0 ] },
                { "pid": "0x00000002", "u32s": [ "Mover1", 2, 0, 0 ] },
                { "pid": "0x03002060", "task": "KyrTask" },
                { "pid": "0x05100114", "u32": 8 },
                { "pid": "0x05100116", "f64": 5.0 },
                { "pid": "0x05100104", "bytes": "01000000020000000000000000002440000000000000F03F0000000000408F4000000000000000000000000000000000000000000000000000000000000000000000000000000000" } ] },
    { "class": "CQbSvInterpolator", "name": "Interpolator1", "id": "0x05100111", "parent": "Drive1" },
    { "class": "CQbSvEncoder", "name": "Encoder1", "id": "0x05100112", "parent": "Drive1" },
    { "class": "CQbSvPositionControl", "name": "PositionControl1", "id": "0x05100113", "parent": "Drive1",
      "init": [ { "pid": "0x05100120", "u32": 1 }, { "pid": "0x05100121", "f64": 1.0 } ] },
    { "class": "CQbSvVelocityControl", "name": "VelocityControl1", "id": "0x05100114", "parent": "Drive1",
      "init": [ { "pid": "0x05100128", "u32": 1 }, { "pid": "0x05100129", "f64": 0.5 }, { "pid": "0x05100131", "f64": 2000.0 } ] },
    { "class": "CQbSvFilter", "name": "Filter1", "id": "0x05100115", "parent": "Drive1" },
    { "class": "CQbSvFeedForward", "name": "FeedForward1", "id": "0x05100116", "parent": "Drive1",
      "init": [ { "pid": "0x05100132", "u32": 1 }, { "pid": "0x05100134", "f64": 0.001 } ] },
    { "class": "MotionAxis", "name": "Axis2", "id": "0x05000120",
      "init": [ { "pid": "0x03002060", "task": "KyrTask" } ] },
    { "class": "CQbServolin", "name": "Drive2", "id": "0x05100120", "parent": "Axis2",
      "init": [ { "pid": "0x00000001", "u32s": [ "Mover2", 1, 0, 0 ] },
                { "pid": "0x00000002", "u32s": [ "Mover2", 2, 0, 0 ] },
                { "pid": "0x03002060", "task": "KyrTask" },
                { "pid": "0x05100114", "u32": 8 },
                { "pid": "0x05100116", "f64": 5.0 },
                { "pid": "0x05100104", "bytes": "01000000020000000000000000002440000000000000F03F0000000000408F4000000000000000000000000000000000000000000000000000000000000000000000000000000000" } ] },
    { "class": "CQbSvInterpolator", "name": "Interpolator2", "id": "0x05100121", "parent": "Drive2" },
    { "class": "CQbSvEncoder", "name": "Encoder2", "id": "0x05100122", "parent": "Drive2" },
    { "class": "CQbSvPositionControl", "name": "PositionControl2", "id": "0x05100123", "parent": "Drive2",
      "init": [ { "pid": "0x05100120", "u32": 1 }, { "pid": "0x05100121", "f64": 1.0 } ] },
    { "class": "CQbSvVelocityControl", "name": "VelocityControl2", "id": "0x05100124", "parent": "Drive2",
      "init": [ { "pid": "0x05100128", "u32": 1 }, { "pid": "0x05100129", "f64": 0.5 }, { "pid": "0x05100131", "f64": 2000.0 } ] },
    { "class": "CQbSvFilter", "name": "Filter2", "id": "0x05100125", "parent": "Drive2" },
    { "class": "CQbSvFeedForward", "name": "FeedForward2", "id": "0x05100126", "parent": "Drive2",
      "init": [ { "pid": "0x05100132", "u32": 1 }, { "pid": "0x05100134", "f64": 0.001 } ] },
    { "class": "MotionAxis", "name": "Axis3", "id": "0x05000130",
      "init": [ { "pid": "0x03002060", "task": "KyrTask" } ] },
    { "class": "CQbServolin", "name": "Drive3", "id": "0x05100130", "parent": "Axis3",
      "init": [ { "pid": "0x00000001", "u32s": [ "Mover3", 1, 0, 0 ] },
                { "pid": "0x00000002", "u32s": [ "Mover3", 2, 0, 0 ] },
                { "pid": "0x03002060", "task": "KyrTask" },
                { "pid": "0x05100114", "u32": 8 },
                { "pid": "0x05100116", "f64": 5.0 },
                { "pid": "0x05100104", "bytes": "01000000020000000000000000002440000000000000F03F0000000000408F4000000000000000000000000000000000000000000000000000000000000000000000000000000000" } ] },
    { "class": "CQbSvInterpolator", "name": "Interpolator3", "id": "0x05100131", "parent": "Drive3" },
    { "class": "CQbSvEncoder", "name": "Encoder3", "id": "0x05100132", "parent": "Drive3" },
    { "class": "CQbSvPositionControl", "name": "PositionControl3", "id": "0x05100133", "parent": "Drive3",
      "init": [ { "pid": "0x05100120", "u32": 1 }, { "pid": "0x05100121", "f64": 1.0 } ] },
    { "class": "CQbSvVelocityControl", "name": "VelocityControl3", "id": "0x05100134", "parent": "Drive3",
      "init": [ { "pid": "0x05100128", "u32": 1 }, { "pid": "0x05100129", "f64": 0.5 }, { "pid": "0x05100131", "f64": 2000.0 } ] },
    { "class": "CQbSvFilter", "name": "Filter3", "id": "0x05100135", "parent": "Drive3" },
    { "class": "CQbSvFeedForward", "name": "FeedForward3", "id": "0x05100136", "parent": "Drive3",
      "init": [ { "pid": "0x05100132", "u32": 1 }, { "pid": "0x05100134", "f64": 0.001 } ] },
    { "class": "MotionAxis", "name": "Axis4", "id": "0x05000140",
      "init": [ { "pid": "0x03002060", "task": "KyrTask" } ] },
    { "class": "CQbServolin", "name": "Drive4", "id": "0x05100140", "parent": "Axis4",
      "init": [ { "pid": "0x00000001", "u32s": [ "Mover4", 1, 0, 0 ] },
                { "pid": "0x00000002", "u32s": [ "Mover4", 2, 0, 0 ] },
                { "pid": "0x03002060", "task": "KyrTask" },
                { "pid": "0x05100114", "u32": 8 },
                { "pid": "0x05100116", "f64": 5.0 },
                { "pid": "0x05100104", "bytes": "01000000020000000000000000002440000000000000F03F0000000000408F4000000000000000000000000000000000000000000000000000000000000000000000000000000000" } ] },
    { "class": "CQbSvInterpolator", "name": "Interpolator4", "id": "0x05100141", "parent": "Drive4" },
    { "class": "CQbSvEncoder", "name": "Encoder4", "id": "0x05100142", "parent": "Drive4" },
    { "class": "CQbSvPositionControl", "name": "PositionControl4", "id": "0x05100143", "parent": "Drive4",
      "init": [ { "pid": "0x05100120", "u32": 1 }, { "pid": "0x05100121", "f64": 1.0 } ] },
    { "class": "CQbSvVelocityControl", "name": "VelocityControl4", "id": "0x05100144", "parent": "Drive4",
      "init": [ { "pid": "0x05100128", "u32": 1 }, { "pid": "0x05100129", "f64": 0.5 }, { "pid": "0x05100131", "f64": 2000.0 } ] },
    { "class": "CQbSvFilter", "name": "Filter4", "id": "0x05100145", "parent": "Drive4" },
    { "class": "CQbSvFeedForward", "name": "FeedForward4", "id": "0x05100146", "parent": "Drive4",
      "init": [ { "pid": "0x05100132", "u32": 1 }, { "pid": "0x05100134", "f64": 0.001 } ] },
    { "class": "KyrProcessingUnit", "name": "Kyr1", "id": "0x03010010",
      "init": [ { "pid": "0x0308022C", "u32": 2 },
                { "pid": "0x00000090", "u32": 1 },
                { "pid": "0x00000091", "u32": 0 },
                { "pid": "0x00000049", "u8": 1 },
                { "pid": "0x030802B2", "u32": 1 },
                { "pid": "0x030802E3", "u8": 0 },
                { "pid": "0x03080280", "u32": 815 },
                { "pid": "0x0308027F", "u32": 1 },
                { "pid": "0x0308022D", "f64": 40.0 },
                { "pid": "0x0308022E", "f64": 500.0 },
                { "pid": "0x0308022F", "u8": 0 },
                { "pid": "0x03080285", "u8": 0 } ] },
    { "class": "KyrSimulation", "name": "Sim1", "id": "0x03090001" },
    { "class": "LoadingSimulation", "name": "Load1", "id": "0x03090002", "parent": "Sim1",
      "init": [ { "pid": "0x030802DC", "f64": 1500.0 } ] },
    { "class": "Part", "name": "P1", "id": "0x05000001", "parent": "Kyr1",
      "init": [ { "pid": "0x0308021D", "u8": 1 } ] },
    { "class": "StandardModule<QbIoKyr::Core::MT0002_TypeInfo>", "name": "Module1", "id": "0x05010001", "parent": "P1",
      "init": [ { "pid": "0x00000006", "u32": 0 }, { "pid": "0x03002060", "task": "KyrTask" } ] },
    { "class": "StandardModule<QbIoKyr::Core::MT0002_TypeInfo>", "name": "Module2", "id": "0x05010002", "parent": "P1",
      "init": [ { "pid": "0x00000006", "u32": 1 }, { "pid": "0x03002060", "task": "KyrTask" } ] },
    { "class": "StandardModule<QbIoKyr::Core::MT0004_TypeInfo>", "name": "Module3", "id": "0x05010003", "parent": "P1",
      "init": [ { "pid": "0x00000006", "u32": 2 }, { "pid": "0x03002060", "task": "KyrTask" } ] },
    { "class": "StandardModule<QbIoKyr::Core::MT0005_TypeInfo>", "name": "Module4", "id": "0x05010004", "parent": "P1",
      "init": [ { "pid": "0x00000006", "u32": 3 }, { "pid": "0x03002060", "task": "KyrTask" } ] },
    { "class": "StandardModule<QbIoKyr::Core::MT0002_TypeInfo>", "name": "Module5", "id": "0x05010005", "parent": "P1",
      "init": [ { "pid": "0x00000006", "u32": 4 }, { "pid": "0x03002060", "task": "KyrTask" } ] },
    { "class": "StandardModule<QbIoKyr::Core::MT0002_TypeInfo>", "name": "Module6", "id": "0x05010006", "parent": "P1",
      "init": [ { "pid": "0x00000006", "u32": 5 }, { "pid": "0x03002060", "task": "KyrTask" } ] },
    { "class": "StandardModule<QbIoKyr::Core::MT0004_TypeInfo>", "name": "Module7", "id": "0x05010007", "parent": "P1",
      "init": [ { "pid": "0x00000006", "u32": 6 }, { "pid": "0x03002060", "task": "KyrTask" } ] },
    { "class": "StandardModule<QbIoKyr::Core::MT0005_TypeInfo>", "name": "Module8", "id": "0x05010008", "parent": "P1",
      "init": [ { "pid": "0x00000006", "u32": 7 }, { "pid": "0x03002060", "task": "KyrTask" } ] },
    { "class": "KyrTrack", "name": "T1", "id": "0x05030001", "parent": "Kyr1",
      "init": [ { "pid": "0x03080204", "u32s": [ "P1", 1 ] },
                { "pid": "0x0308021D", "u8": 1 },
                { "pid": "0x03080226", "u8": 1 } ] },
    { "class": "Mover", "name": "Mover1", "id": "0x03070001", "parent": "Kyr1",
      "init": [ { "pid": "0x03002060", "task": "KyrTask" },
                { "pid": "0x030802DB", "object": "Load1" } ] },
    { "class": "Mover", "name": "Mover2", "id": "0x03070002", "parent": "Kyr1",
      "init": [ { "pid": "0x03002060", "task": "KyrTask" } ] },
    { "class": "Mover", "name": "Mover3", "id": "0x03070003", "parent": "Kyr1",
      "init": [ { "pid": "0x03002060", "task": "KyrTask" } ] },
    { "class": "Mover", "name": "Mover4", "id": "0x03070004", "parent": "Kyr1",
      "init": [ { "pid": "0x03002060", "task": "KyrTask" } ] },
    { "class": "DataRecorder", "name": "Rec1", "id": "0x03100001",
      "init": [ { "pid": "0x03002060", "task": "KyrTask" },
                { "pid": "0x00010001", "u32s": [ "Mover1", 1, 0, 104, "Mover2", 1, 0, 104, "Mover3", 1, 0, 104,
                                                "Mover4", 1, 0, 104, "Mover1", 2, 0, 96 ] },
                { "pid": "0x00010009", "u8": 1 },
                { "pid": "0x00010003", "u64": 8192512 },
                { "pid": "0x00010011", "u32": 2000 } ] }
  ],
  "state": "OP",
  "run": { "cycles": 40000, "mode": "single" },
  "at": [ { "cycle": 24000, "object": "Kyr1", "pid": "0x00000044", "u32": 1 },
          { "cycle": 36000, "object": "Rec1", "pid": "0x00010005", "u8": 1 } ],
  "watch": [ { "object": "Mover1", "pid": "0x81000040", "types": "f64", "period": 2000 },
             { "object": "Mover2", "pid": "0x81000040", "types": "f64", "period": 2000 },
             { "object": "Mover3", "pid": "0x81000040", "types": "f64", "period": 2000 },
             { "object": "Mover4", "pid": "0x81000040", "types": "f64", "period": 2000 } ]
}
)";

}  // namespace

// The array's size counts the NUL that ends the literal, so one is taken off: for a literal "{}"
// sizeof gives 3 and the view covers 2 characters. With the NUL left in, ParseJson would refuse
// the text, because it searches the whole range for a NUL byte before it parses. This holds only
// while kDefaultConfig is an array; for a pointer, sizeof would give the size of the pointer
// instead of the text's length. The view copies nothing and refers to static storage, so it stays
// valid for the whole run and can be kept for error positions.
std::string_view DefaultConfigText() { return {kDefaultConfig, sizeof kDefaultConfig - 1}; }

}  // namespace qbstandin
