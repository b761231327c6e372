// Interfaces of the mover controller core: the controller manager, the
// controllers, the parameter-set container and its six kinds of member sets,
// the tuning interface and the velocity converter's host interface through
// which a controller binds itself.
//
// Each interface hands out its internal object through GetObject without
// adding a reference. Declaration order is slot order (slot 0 first); no
// virtual destructor.
#pragma once

#include <cstdint>

#include "qb/QbInterfaces.h"
#include "qb/QbMotion.h"
// IMoverController and the controller's view: the mover looks its
// controller up by them.
#include "track/MoverControllerInterface.h"
// IParameterSet and its id: the track model looks containers up by it.
#include "track/ParameterSetInterface.h"

namespace QbIoKyr {

namespace MoverControllerCore::QbCom {
class ControllerManager;
class Controller;
class ParameterSet;
class GeneralParameterSet;
class EncoderParameterSet;
class PositionControllerParameterSet;
class VelocityControllerParameterSet;
class FilterParameterSet;
class FeedForwardParameterSet;
}  // namespace MoverControllerCore::QbCom

namespace KConverterCore {
class KConverter;
}  // namespace KConverterCore

struct IParameterSet;

inline constexpr QbGuid IID_IControllerManager = QbMakeGuid("{62A47C3F-CF7C-4B36-AF0C-C991366DA08D}");
inline constexpr QbGuid IID_IServolinTuning = QbMakeGuid("{17D14581-49F9-4189-8209-5816582CA1E9}");
inline constexpr QbGuid IID_IControllerHost = QbMakeGuid("{20FE5292-053D-4262-9C80-D911DBDC0725}");
inline constexpr QbGuid IID_IGeneralParameterSet = QbMakeGuid("{C5A3C868-CFF7-4044-8708-E4B890B8496D}");
inline constexpr QbGuid IID_IEncoderParameterSet = QbMakeGuid("{1613CBCF-AD65-49E6-B780-7C29D27F15EB}");
inline constexpr QbGuid IID_IPositionControllerParameterSet = QbMakeGuid("{6F130CA9-9C39-4291-AD9D-AF3DE2E26624}");
inline constexpr QbGuid IID_IVelocityControllerParameterSet = QbMakeGuid("{5C93AE19-4376-4EFA-85CD-68BD19CC24AB}");
inline constexpr QbGuid IID_IFilterParameterSet = QbMakeGuid("{8BC9CDC8-2E00-4866-A8D3-E5DF5D0E631F}");
inline constexpr QbGuid IID_IFeedForwardParameterSet = QbMakeGuid("{24267B39-3301-4D2D-8ED6-E78EB33BC226}");

struct IControllerManager : IBaseInterface {
  virtual QbResult GetObject(MoverControllerCore::QbCom::ControllerManager** out) = 0;  // 3
  virtual QbResult RegisterController(IMoverController* controller) = 0;                // 4
  virtual QbResult RegisterParameterSet(IParameterSet* container) = 0;                  // 5
  virtual QbResult UnregisterController(IMoverController* controller) = 0;              // 6
  virtual QbResult UnregisterParameterSet(IParameterSet* container) = 0;                // 7
};

// Tuning values by one-byte id and the bode-plot measurement, for a tuning
// client outside the system. The client passes its own interface, through
// which it gets the values it must restore later (ITuningClient slot 9), and
// at the start its bode data interface (qb/QbMotion.h).
struct IServolinTuning : IBaseInterface {
  virtual QbResult GetTuningValue(uint8_t id, double* out) = 0;                          // 3
  virtual QbResult SetTuningValue(uint8_t id, double value) = 0;                         // 4
  virtual QbResult Reserved5() = 0;                                                      // 5: not implemented
  virtual QbResult GetCycleTime(double* seconds) = 0;                                    // 6
  virtual QbResult GetOperationModeByte(uint8_t* out) = 0;                               // 7
  virtual QbResult SetOperationModeByte(uint8_t value) = 0;                              // 8
  virtual QbResult PrepareBodePlot(ITuningClient* client, int32_t kind) = 0;             // 9
  virtual QbResult StartBodePlot(ITuningClient* client, IBodeData* testSink) = 0;        // 10
  virtual QbResult EndBodePlot(ITuningClient* client) = 0;                               // 11
};

// A controller as the velocity converter keeps it: the controller's
// interface, which carries one reference with the call, and a value.
struct ControllerBinding {
  IMoverController* controller;
  uint64_t value;
};
static_assert(sizeof(ControllerBinding) == 16);

// The velocity converter's interface; a controller whose parent answers it
// binds itself there.
struct IControllerHost : IBaseInterface {
  virtual QbResult GetObject(KConverterCore::KConverter** out) = 0;  // 3
  virtual QbResult BindController(ControllerBinding binding) = 0;    // 4
};

// The member sets of a parameter-set container, one interface per kind.
struct IGeneralParameterSet : IBaseInterface {
  virtual QbResult GetObject(MoverControllerCore::QbCom::GeneralParameterSet** out) = 0;  // 3
};
struct IEncoderParameterSet : IBaseInterface {
  virtual QbResult GetObject(MoverControllerCore::QbCom::EncoderParameterSet** out) = 0;  // 3
};
struct IPositionControllerParameterSet : IBaseInterface {
  virtual QbResult GetObject(MoverControllerCore::QbCom::PositionControllerParameterSet** out) = 0;  // 3
};
struct IVelocityControllerParameterSet : IBaseInterface {
  virtual QbResult GetObject(MoverControllerCore::QbCom::VelocityControllerParameterSet** out) = 0;  // 3
};
struct IFilterParameterSet : IBaseInterface {
  virtual QbResult GetObject(MoverControllerCore::QbCom::FilterParameterSet** out) = 0;  // 3
};
struct IFeedForwardParameterSet : IBaseInterface {
  virtual QbResult GetObject(MoverControllerCore::QbCom::FeedForwardParameterSet** out) = 0;  // 3
};

}  // namespace QbIoKyr
