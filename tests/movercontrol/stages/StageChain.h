// One mover's records and stage states as the group lays them out, filled
// with the default sets at a cycle time, in position mode (8) with switch on
// and enable commanded, on a part of 10 m. Shared by the closed-loop test
// and the stage benchmark, which add what their mover needs.
#pragma once

#include <cstdint>
#include <new>

#include "movercontrol/BlendAndFeedForward.h"
#include "movercontrol/CommutationAndOutput.h"
#include "movercontrol/ControlLoops.h"
#include "movercontrol/FeedForwardExtension.h"

namespace stagetest {

using namespace QbIoKyr;
using namespace QbIoKyr::MoverControllerCore;

struct StageChain {
  explicit StageChain(uint64_t cycleNs = 250000) {
    state = ConstructMoverState(stateStorage);
    record = ConstructControlRecord(recordStorage);
    general = InitialGeneralRecord();
    FillGeneralRecord(general, GeneralParameters{}, cycleNs);
    encoder = InitialEncoderRecord();
    FillEncoderRecord(encoder, EncoderParameters{}, nullptr, cycleNs, nullptr);
    position = InitialPositionRecord();
    FillPositionRecord(position, PositionParameters{}, cycleNs);
    velocity = InitialVelocityRecord();
    FillVelocityRecord(velocity, VelocityParameters{}, cycleNs);
    filter = InitialFilterRecord();
    feedForward = InitialFeedForwardRecord();
    FillFeedForwardRecord(feedForward, FeedForwardParameters{}, nullptr, cycleNs);
    SelectIncrementOperation(enc, encoder);
    SetupPositionStage(pos, position);
    record->ControlWord = 0x0F;
    record->OperationMode = 8;
    record->Input.ActPartLength = 10000.0;
  }
  ~StageChain() {
    state->~ControllerMoverState();
    record->~MoverControlRecord();
  }
  StageChain(const StageChain&) = delete;
  StageChain& operator=(const StageChain&) = delete;

  alignas(ControllerMoverState) unsigned char stateStorage[sizeof(ControllerMoverState)] = {};
  alignas(MoverControlRecord) unsigned char recordStorage[sizeof(MoverControlRecord)] = {};
  ControllerMoverState* state;
  MoverControlRecord* record;
  GeneralParameterRecord general;
  EncoderParameterRecord encoder;
  PositionParameterRecord position;
  VelocityParameterRecord velocity;
  FilterParameterRecord filter;
  FeedForwardParameterRecord feedForward;
  EncoderStageState enc;
  PositionStageState pos;
  VelocityStageState vel;
  FeedForwardStageState ff;
  DiscreteFilter filterState;
};

}  // namespace stagetest
