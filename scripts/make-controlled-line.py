#!/usr/bin/env python3
"""Writes the host configurations of the controlled line (configs/controlled-line.json)
and of the force-pulse identification on it (configs/identification-line.json).

A stand-alone processing unit without module I/O: one closed part of four
modules on one track, two movers placed at 100 and 600 mm, each under its
controller, each controller under a motion axis whose script brings the
drive from shutdown to enabled and then moves it along a trapezoid.
Run: python3 scripts/make-controlled-line.py (from the source folder)."""
import json
import math
import struct
import sys

CYCLE = 0.00025


def trapezoid(start, end, acceleration, velocity):
    d = abs(end - start)
    s = 1.0 if end >= start else -1.0
    ta, vm = velocity / acceleration, velocity
    if acceleration * ta * ta > d:
        ta = math.sqrt(d / acceleration)
        vm = acceleration * ta
    tc = (d - acceleration * ta * ta) / vm
    duration = 2 * ta + tc

    def at(t):
        if t <= 0:
            return start, 0.0, 0.0
        if t < ta:
            x, v, a = 0.5 * acceleration * t * t, acceleration * t, acceleration
        elif t < ta + tc:
            x, v, a = 0.5 * acceleration * ta * ta + vm * (t - ta), vm, 0.0
        elif t < duration:
            b = t - ta - tc
            x = 0.5 * acceleration * ta * ta + vm * tc + vm * b - 0.5 * acceleration * b * b
            v, a = vm - acceleration * b, -acceleration
        else:
            x, v, a = d, 0.0, 0.0
        return start + s * x, s * v, s * a

    return at, duration


def script(start, end, hold, acceleration=5000.0, velocity=500.0):
    """Steps of 40 bytes: flags, control word, spare, position, velocity, acceleration, modulo length.
    The drive stays shut down for the first half of the hold (the placement of the movers ends in it),
    is switched on for a quarter and enabled for the last quarter before the move."""
    steps = []
    for k in range(hold):
        word = 0x06 if k < hold // 2 else 0x07 if k < 3 * hold // 4 else 0x0F
        steps.append((word, start, 0.0, 0.0))
    at, duration = trapezoid(start, end, acceleration, velocity)
    for k in range(1, int(math.ceil(duration / CYCLE)) + 2):
        p, v, a = at(k * CYCLE)
        steps.append((0x0F, p, v, a))
    return "".join(struct.pack("<IHHdddd", 0, w, 0, p, v, a, 0.0).hex().upper() for (w, p, v, a) in steps)


def line(identification):
    module = "StandardModule<QbIoKyr::Core::MT0002_TypeInfo>"
    objects = [
        {"class": "KyrProcessingUnit", "name": "Kyr1", "id": "0x03010010",
         "init": [{"pid": "0x0308022C", "u32": 1},      # operating mode 1: no module I/O
                  {"pid": "0x030802E3", "u8": 0},       # no teaching
                  {"pid": "0x03080280", "u32": 815},    # placement seed, fixed
                  {"pid": "0x0308027F", "u32": 1},
                  {"pid": "0x0308022F", "u8": 0},       # no jitter
                  {"pid": "0x03080285", "u8": 0},       # no placement noise
                  {"pid": "0x0308022D", "f64": 100.0},  # first mover at 100 mm
                  {"pid": "0x0308022E", "f64": 500.0}]},  # the next 500 mm on
        {"class": "Part", "name": "Part1", "id": "0x05000001", "parent": "Kyr1"},
    ]
    for i in range(4):
        objects.append({"class": module, "name": "Module%d" % (i + 1), "id": "0x0501000%d" % (i + 1),
                        "parent": "Part1",
                        "init": [{"pid": "0x00000006", "u32": i}, {"pid": "0x03002060", "task": "Task1"}]})
    objects.append({"class": "KyrTrack", "name": "Track1", "id": "0x05030001", "parent": "Kyr1",
                    "init": [{"pid": "0x03080204", "bytes": "0100000501000000"},
                             {"pid": "0x0308021D", "u8": 1},
                             {"pid": "0x03080226", "u8": 1}]})
    # One parameter-set container with its six members.
    objects.append({"class": "MoverControllerCore::QbCom::ParameterSet", "name": "Sets1", "id": "0x03050010"})
    for offset, kind in enumerate(["GeneralParameterSet", "EncoderParameterSet", "PositionControllerParameterSet",
                                   "VelocityControllerParameterSet", "FeedForwardParameterSet",
                                   "FilterParameterSet"], start=1):
        objects.append({"class": kind, "name": kind.replace("ParameterSet", "") + "1",
                        "id": "0x030500%02X" % (0x10 + offset), "parent": "Sets1"})
    moves = [(100.0, 150.0), (600.0, 560.0)]
    for i, (start, end) in enumerate(moves):
        n = i + 1
        axis = "Axis%d" % n
        objects.append({"class": "MotionAxis", "name": axis, "id": "0x050000%X0" % (4 + n),
                        "init": [{"pid": "0x03002060", "task": "Task1"},
                                 {"pid": "0x0F0A0001", "object": "Controller%d" % n},
                                 {"pid": "0x0F0A0002", "bytes": script(start, end, 200)}]})
        objects.append({"class": "MoverControllerCore::QbCom::Controller", "name": "Controller%d" % n,
                        "id": "0x0306001%d" % n, "parent": axis,
                        "init": [{"pid": "0x03080401", "object": "Sets1"}]})
    for i in range(len(moves)):
        n = i + 1
        objects.append({"class": "Mover", "name": "Mover%d" % n, "id": "0x0307000%d" % n, "parent": "Kyr1",
                        "init": [{"pid": "0x03002060", "task": "Task1"},
                                 {"pid": "0x0308050F", "object": "Controller%d" % n}]})
    # The movers' bodies: without module I/O the unit carries a mover by its
    # set position, which the mass writes from the force of the set current.
    for i in range(len(moves)):
        n = i + 1
        init = [{"pid": "0x03002060", "task": "Task1"},
                {"pid": "0x0F0B0001", "object": "Mover%d" % n},
                {"pid": "0x0F0B0002", "f64": 0.5},    # kg
                {"pid": "0x0F0B0003", "f64": 7.7}]    # N/A, the movers' force constant
        if identification and n == 1:
            # A load on a spring (300 Hz) and 2 N of friction: what the test finds.
            init += [{"pid": "0x0F0B0004", "f64": 2.0}, {"pid": "0x0F0B0005", "f64": 300.0}]
        objects.append({"class": "MoverMass", "name": "Mass%d" % n, "id": "0x050A000%d" % n, "init": init})
    if identification:
        # The call service first: the identification looks it up in its INIT->PREOP.
        objects.insert(objects.index(next(o for o in objects if o["name"] == "Mover1")),
                       {"class": "CallService", "name": "Evaluations", "id": "0x05090001"})
        objects.append({"class": "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom", "name": "Identification1",
                        "id": "0x03080901",
                        "init": [{"pid": "0x0308045F", "object": "Evaluations"},
                                 {"pid": "0x03080456", "object": "Controller1"},
                                 {"pid": "0x03080458", "object": "Sets1"}]})
    config = {
        "tasks": [{"name": "Task1", "id": "0x02010010", "cycleTimeNs": 250000, "cpu": 1}],
        "objects": objects,
        "state": "OP",
        "run": {"cycles": 4000, "mode": "lockstep"},
        "watch": [{"object": "Mover%d" % (i + 1), "pid": "0x03080286", "types": ["f64", "f64", "u32", "u32"],
                   "period": 500} for i in range(len(moves))]
                 + [{"object": "Mover%d" % (i + 1), "pid": "0x03080453", "types": "u16", "period": 500}
                    for i in range(len(moves))]
                 + [{"object": "Axis%d" % (i + 1), "pid": "0x0F0A0012", "types": "f64", "period": 500}
                    for i in range(len(moves))]
                 + [{"object": "Mass%d" % (i + 1), "pid": "0x0F0B0012", "types": "f64", "period": 4000}
                    for i in range(len(moves))],
    }
    if identification:
        # The test starts once both movers rest at their targets.
        config["run"]["cycles"] = 8000
        # Started once both movers rest; its results written into the container's sets later.
        config["at"] = [{"cycle": 1500, "object": "Identification1", "pid": "0x03080457", "u32": 1},
                        {"cycle": 5000, "object": "Identification1", "pid": "0x03080459", "u32": 1}]
        config["watch"] = [config["watch"][0]] + [
            {"object": "Identification1", "pid": "0x03080455", "types": "u32", "period": 250},
            {"object": "Identification1", "pid": "0x0308045A", "types": ["f64"], "period": 2000},
            {"object": "Identification1", "pid": "0x0308045B", "types": ["f64"], "period": 2000},
            {"object": "Identification1", "pid": "0x0308045C", "types": ["f64"], "period": 2000},
            {"object": "FeedForward1", "pid": "0x03080442", "types": ["f64"], "period": 2000},
            {"object": "FeedForward1", "pid": "0x03080443", "types": ["f64"], "period": 2000},
            {"object": "Encoder1", "pid": "0x03080425", "types": ["f64"], "period": 2000}]
    return config


def write(path, config):
    with open(path, "w") as f:
        json.dump(config, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    write("configs/controlled-line.json", line(False))
    write("configs/identification-line.json", line(True))
