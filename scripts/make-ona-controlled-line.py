#!/usr/bin/env python3
"""Writes the host configuration of the Ona line with a controlled mover
(configs/ona-controlled-line.json) from configs/ona-line.json.

The Ona line as it is (two Ona parts of three Ona modules on two tasks, one
closed track, three Ona movers, operating mode 1), except that Mover1 is
under a controller, whose motion axis's script brings the drive from
shutdown to enabled and then moves it forward over the seam of the two
parts and back. Mover2 and Mover3 keep their commands written through their
data areas. The drive stays shut down until the placement's detection pulse
(ten cycles after the mover system placed the mover) has ended: the
controller takes the mover's track position when it ends, and a drive
already switched on then is a new placement while enabled (event 5034).
Run: python3 scripts/make-ona-controlled-line.py (from the source folder)."""
import importlib.util
import json
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
_found = importlib.util.spec_from_file_location("controlledline", os.path.join(HERE, "make-controlled-line.py"))
controlledline = importlib.util.module_from_spec(_found)
_found.loader.exec_module(controlledline)

CYCLE = controlledline.CYCLE
START = 85.0  # Mover1's start position on the track
HOLD = 200  # cycles: 100 shut down, 50 switched on, 50 enabled at rest
MOVES = [(START, 645.0), (645.0, 285.0)]  # over the seam of the parts at 510 mm, and back
REST = 100  # cycles at rest between the moves
ACCELERATION = 15000.0  # mm/s²
VELOCITY = 1500.0  # mm/s


def steps():
    out = []
    for k in range(HOLD):
        word = 0x06 if k < HOLD // 2 else 0x07 if k < 3 * HOLD // 4 else 0x0F
        out.append((word, START, 0.0, 0.0))
    for n, (start, end) in enumerate(MOVES):
        if n > 0:
            out += [(0x0F, start, 0.0, 0.0)] * REST
        at, duration = controlledline.trapezoid(start, end, ACCELERATION, VELOCITY)
        for k in range(1, int(math.ceil(duration / CYCLE)) + 2):
            p, v, a = at(k * CYCLE)
            out.append((0x0F, p, v, a))
    return out


def script():
    return "".join(struct.pack("<IHHdddd", 0, w, 0, p, v, a, 0.0).hex().upper() for (w, p, v, a) in steps())


def config():
    with open(os.path.join(HERE, "..", "configs", "ona-line.json")) as f:
        c = json.load(f)
    objects = c["objects"]
    at = next(i for i, o in enumerate(objects) if o["name"] == "Mover1")
    added = [{"class": "MoverControllerCore::QbCom::ParameterSet", "name": "Sets1", "id": "0x03050010"}]
    for offset, kind in enumerate(["GeneralParameterSet", "EncoderParameterSet", "PositionControllerParameterSet",
                                   "VelocityControllerParameterSet", "FeedForwardParameterSet",
                                   "FilterParameterSet"], start=1):
        added.append({"class": kind, "name": kind.replace("ParameterSet", "") + "1",
                      "id": "0x030500%02X" % (0x10 + offset), "parent": "Sets1"})
    added.append({"class": "MotionAxis", "name": "Axis1", "id": "0x05000050",
                  "init": [{"pid": "0x03002060", "task": "Task1"},
                           {"pid": "0x0F0A0001", "object": "Controller1"},
                           {"pid": "0x0F0A0002", "bytes": script()}]})
    added.append({"class": "MoverControllerCore::QbCom::Controller", "name": "Controller1", "id": "0x03060011",
                  "parent": "Axis1", "init": [{"pid": "0x03080401", "object": "Sets1"}]})
    objects[at:at] = added
    mover = next(o for o in objects if o["name"] == "Mover1")
    mover["init"].append({"pid": "0x0308050F", "object": "Controller1"})
    # The controller commands Mover1; the others keep their written commands.
    c["at"] = [a for a in c["at"] if a["object"] != "Mover1"]
    c["watch"] += [{"object": "Mover1", "pid": "0x82000000", "types": "f64", "period": 100},
                   {"object": "Mover1", "pid": "0x03080408", "types": "u16", "period": 100}]
    return c


if __name__ == "__main__":
    with open(os.path.join(HERE, "..", "configs", "ona-controlled-line.json"), "w") as f:
        json.dump(config(), f, indent=1)
        f.write("\n")
