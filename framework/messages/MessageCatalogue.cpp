/*
 * Holds numbered message texts in one constant table and offers them in several shapes: the table
 * itself, a single text found by its id, and two newly built containers keyed by id, one with
 * texts and one with event descriptions. The lookup and both builders read the table directly, so
 * an entry added there reaches all of them without further changes. Compile-time checks guard what
 * the readers rely on, the number of entries and the order of the ids. The table is constant, so
 * the functions can be called in any order.
 */
#include "framework/messages/MessageCatalogue.h"

#include <algorithm>

namespace QbIoKyr {

namespace {

// Ids come in runs with wide gaps between them: 0 to 44, 5000 to 5051, 9000 to 9077 without 9038,
// and 15000 alone. A new entry goes where its id belongs, not at the end. The id identifies a
// message, the text does not: 5010 and 9010 share one wording, as do 5004 and 9008. The
// placeholders are printf-style, so a text fixes the number, order and types of its values; 5032
// takes a string, then an unsigned number. Changing a placeholder therefore means changing the
// code that supplies the values too.
constexpr CatalogueEntry kCatalogue[] = {
    {0, "Version %s Build date: %s Build time: %s"},
    {1, "%u KYR module(s) are loaded."},
    {2, "%u KYR mover(s) are loaded."},
    {3, "All KYR mover(s) are detected."},
    {4, "Path length is %f mm."},
    {5, "Path is closed."},
    {6, "Path is open."},
    {7, "Searching of KYR mover(s) is started."},
    {8, "Teaching is complete."},
    {9, "Teaching is started on %u modules."},
    {10, "Teaching is stopped on %u modules."},
    {11, "Teaching data is created at %s."},
    {12, "Teaching '%s' is loaded."},
    {13, "Teaching data %s is saved."},
    {14, "Teaching data %s is valid."},
    {15, "All KYR modules are enabled for teaching."},
    {16, "KYR module %u is enabled for teaching."},
    {17, "KYR module %u is disabled for teaching."},
    {18, "IO Processing Unit (ID = %u): EtherCAT is ready now (%u device(s) are checked)."},
    {19, "Writing dump file %s..."},
    {20, "Start up of %s (0x%08x) is monitored."},
    {21, "No default teaching data is supplied by the hardware. Please teach the system using the QbIoKyr driver."},
    {22, "Mover ID is detected."},
    {23, "Mover ID is detected. %u mover(s) with ID '1' and %u mover(s) with ID '-' are detected."},
    {24, "Mover ID detection mode '%s' is activated."},
    {25, "The Mover ID Detection has been triggered."},
    {26, "Synchonization object is created for %u tasks."},
    {27, "Task (0x%08x) is added to barrier."},
    {28, "Is registered by all tasks as IO driver."},
    {29, "Enable time is set."},
    {30, "Disable time is elapsed."},
    {31, "%u DataPointers are initialized."},
    {32, "%u modules will be initialized..."},
    {33, "Record will be written. File: %s"},
    {34, "Index range = [%u, %u]."},
    {35, "Module identity check for teaching is passed successfully."},
    {36, "Teaching plausibility check is passed successfully."},
    {37, "Teaching checksum check is passed successfully."},
    {38, "Redetection is triggered."},
    {39, "Mover ID is detected. %u mover(s) with ID '%s' and %u mover(s) with ID '%s' are detected."},
    {40, "Inputs check is valid."},
    {41, "Teaching file format can be updated. To do so, trigger corresponding KPU parameter."},
    {42, "DumpWriter entering fallback mode, using router memory."},
    {43, "Teaching '%s' is loaded with %u warnings."},
    {44, "Teaching plausibility check is passed for %u module(s). %u warning(s) are ignored."},
    {5000, "The KYR is designed to run with a cycle time of 250 us. Other cycle times may be used with care."},
    {5001, "Too few movers are detected. Expected = %u, Detected = %u"},
    {5002, "Too many movers are detected. Expected = %u, Detected = %u"},
    {5003, "Teaching data %s is missing."},
    {5004, "Teaching data of KYR module %s is invalid."},
    {5005, "All teaching values of KYR module %s are zero."},
    {5006, "All teaching values of KYR module %s are negative."},
    {5007, "All teaching values of KYR module %s are positive."},
    {5008, "Some teaching values of KYR module %s are not in the expected range (%f, %f)."},
    {5009, "IO Processing Unit (ID = 0x%08x) is waiting for %s (0x%08x) to start up."},
    {5010, "Mover %i is frozen at position %i mm."},
    {5011, "The Mover ID Detection has already been started. Do not start it again."},
    {5012, "Wait until the mover detection is finished before starting the mover ID detection."},
    {5013, "The system is waiting for triggering the Mover ID Detection (via PLC or manually)."},
    {5014, "The parameter 'DelayBetweenMoverPacks' should be between 0.001s and 1s."},
    {5015, "Changes to parameter 'DelayBetweenMoverPacks' are ignored because the detection is running."},
    {5016, "The parameter 'DelayBetweenMoversInPack' should be between 0.005s and 1s."},
    {5017, "Changes to parameter 'DelayBetweenMoversInPack' are ignored because the detection is running."},
    {5018, "The parameter 'GapToDefineMoverPack' should be between 49mm and 1000mm dependend on your mechanical tool."},
    {5019, "Changes to parameter 'GapToDefineMoverPack' are ignored because the detection is running."},
    {5020, "Changes to parameter 'MoverIdPositionAssignment' are ignored because the detection is running."},
    {5021, "The Mover ID Detection is valid. Do not trigger the Mover ID Detection once again."},
    {5022, "Teaching data for module '%s' is skipped because it is not found in the current teaching file."},
    {5023, "File access service could not be intiailized. (%s / Error = 0x%08X)."},
    {5024, "Module count of part is zero."},
    {5025, "StandStillTeaching is not appropriate for hygienic KYR."},
    {5026, "MovementTeaching is only appropriate for hygienic KYR."},
    {5027, "The check sum does not match with the given teaching file! File is ignored and defaults will be used."},
    {5028, "Online identities of teaching file do not match with online identities of modules."},
    {5029, "Teaching file will be ignored because of inconsistencies. Default teaching is used instead."},
    {5030, "All teaching values of KYR module %s are one."},
    {5031, "No teaching data is found for module with object ID '0x%08x'."},
    {5032, "The KYR is designed to run with a cycle time of 250 us but task '%s' has a cycle time of %u us. Use other cycle times with care."},
    {5033, "Mover '%s' is frozen at position %i mm (Default Track = 0x%08x)."},
    {5034, "On '%s' the input channel(s) '%s' exceed the min/max limit! Please check a hardware fault and make sure that there is no movement during mover detection process."},
    {5035, "No tracks are included in detection. Include track to be able to start detection."},
    {5036, "On '%s' the input channel(s) '%s' exceed the noise limit! Please check a hardware fault and make sure that there is no movement during mover detection process."},
    {5037, "The parameter 'MountingOffset' is greater than the max supported value of 3.0mm. Please adapt this value!"},
    {5038, "The parameter 'UserLength' is greater than 3.0mm of hardware length. Please adapt this value!"},
    {5039, "On '%s' the input Channel(s) '%s' are frozen! Please check a hardware fault."},
    {5040, "No teaching data is found for module with vtn '%s'."},
    {5041, "Dump writing failed due to insufficient buffer memory. Trying to enter DumpWriterFallbackMode, if enabled..."},
    {5042, "Teaching file contains data for module with vtn '%s' but module cound not be found."},
    {5043, "Teaching file contains data for module with object ID '0x0x%08x' but module cound not be found."},
    {5044, "Drive identity mismatch for module '%s (0x%08x)' is detected. Teaching data has identity '%s' whereas module has '%s'."},
    {5045, "Encoder identity mismatch for module '%s (0x%08x)' is detected. Teaching data has identity '%s' whereas module has '%s'."},
    {5046, "Module type for module '%s (0x%08x)' is detected. Teaching data has module type '%s' whereas module has '%s'."},
    {5047, "%u module(s) have no teaching data available. Please teach them in order to start up."},
    {5048, "No teaching data is found for module '%s (0x%08x)'."},
    {5049, "No teaching data is found for module '%s (0x%08x)' with vtn '%s'."},
    {5050, "Teaching data for module '%s (0x%08x)' is old. The teaching does not contain a vtn but the module defines one."},
    {5051, "Performance is decreased. Tasks of movers should be assigned in order."},
    {9000, "KYR task cannot be accessed. Is the context of the QbIoKyr driver set correctly?"},
    {9001, "Cycle time %u us of KYR task is not supported! Set cycle time to 250 us."},
    {9002, "A KYR mover is lost at %f mm. Please perform a new detection."},
    {9003, "The module '%s' with drive terminal '%s' has an error."},
    {9004, "Out of memory. KYR mover count is not supported."},
    {9005, "QbIoKyr driver has failed to start up. Please check the configuration and bootdata files!"},
    {9006, "Teaching data is invalid. %s"},
    {9007, "Teaching file '%s' is corrupted."},
    {9008, "Teaching data of KYR module %s is invalid."},
    {9009, "Saving of teaching data %s has failed."},
    {9010, "Mover %i is frozen at position %i mm."},
    {9011, "File '%s' cannot be loaded. Please check that the installation is correct."},
    {9012, "Mover ID Detection failed. A general error occurs on '%s' with the number '%u'."},
    {9013, "The Servolin '%u' of the mover '%s' is not responding. Please check the axis configuration and the Servolin version."},
    {9014, "No Mover ID has been detected! Check if there is a mover with a special magnet plate set on the system and restart the ID Detection."},
    {9015, "Too many (%u) mover IDs has been detected! Make sure that there is only one Mover 1 - with special magnet plate - installed on the system."},
    {9016, "The mover %s gets an enable command before Mover ID Detection is processed. If there is no Mover 1 - with special magnet plate - installed then set 'MoverIdDetectionMode' to 'Standard'."},
    {9017, "Mover ID Detection was interrupted by changing the 'MoverIdDetectionMode'."},
    {9018, "Mover ID detection cannot start because no track is defined to run the detection."},
    {9019, "Mover ID detection is disabled in 'Standard' mode."},
    {9020, "Start teaching command is invalid. Please check the selection string if it contains only valid numbers and/or ranges (Example: 1, 2, 5 - 10)."},
    {9021, "Mover ID detection mode 'Mover1' is only supported for systems consisting of one track."},
    {9022, "Too many Mover 1 are detected. Expected = %i, Detected = %i."},
    {9023, "Version of teaching data file '%s' is not supported. Please create a new teaching file with the current driver."},
    {9024, "Too few Mover 1 are detected. Expected = %i, Detected = %i."},
    {9025, "Too many Mover 1 expected. Expected = %i, Total mover count = %i."},
    {9026, "Configuration of expected mover IDs does not match the count of included movers."},
    {9027, "ID detection has failed - expected ID '%s' count is %u but %u have been detected."},
    {9028, "Configuration of expected mover IDs has invalid notation."},
    {9029, "Could not register by %s."},
    {9030, "Could not initialize %s."},
    {9031, "Could not set '%s' in PRE-OP state."},
    {9032, "Could not set '%s' in SAFE-OP state."},
    {9033, "Could not set '%s' in OP state."},
    {9034, "Registration of %s has failed. Error = 0x%08X."},
    {9035, "List of modules in part %s are not consistent regarding the module's PositionIndex parameters."},
    {9036, "Could not register as IO driver by Task (0x%08x)."},
    {9037, "Task (0x%08x) could not be added to barrier."},
    {9039, "Not all modules of part could be added! (Added %u from %u)."},
    {9040, "Could not load current table."},
    {9041, "Could not get interface of task (Object ID = 0x%08x, Error = 0x%08X)."},
    {9042, "Could not get RT-interface of task (Object ID = %u, Error = 0x%08X)."},
    {9043, "EtherCAT info service could not be initialized. ERROR = 0x%08X."},
    {9044, "Could not initialize %u DataPointers."},
    {9045, "No modules have been registered."},
    {9046, "Cannot access part with object ID 0x%08x."},
    {9047, "The cylce time of %u us of task '%s' does not match the cylce time of task '%s' which uses %u us. Ensure that each task used by the processing unit executes with the same cycle time."},
    {9048, "The CPU with ID %u is used by %u tasks. Ensure that each task used by the processing unit has its own cpu."},
    {9049, "Mover '%s' is frozen at track position %i mm (Track = 0x%08x)."},
    {9050, "The teaching file number '%u' is already used by '%s'. Please choose a different one for either instance."},
    {9051, "The part '%s' (0x%08x) has no modules. Please add modules to the part or delete/deactivate the part itself."},
    {9052, "The parameter '%s' is not set to a valid value (%s)."},
    {9053, "Cannot start up, because required data pointers of '%s' are not valid. Please check Data Pointer links and IO Devices."},
    {9054, "DumpWriter could not enter fallback mode, so dump could not be written. Please enable DumpWriterFallbackMode."},
    {9055, "The needed buffer size of dumpWriter was greater than worst case estimation used for initialization! Estimation was %u bytes, buffer had a size of %u bytes (10 percent extra safety margin to estimation) and dumpWriter needed %u bytes."},
    {9056, "Teaching data cannot be loaded. It contains data for %u modules but the current system has %u modules."},
    {9057, "Teaching '%s' is not loaded through %u error(s). Start up process is aborted. Deactivate your custom teaching or reteach your system."},
    {9058, "Teaching '%s' is not loaded through %u warning(s). Start up process is aborted. If warnings are ok then disable the 'IsAbortOnTeachingWarningsEnabled' parameter. Otherwise deactivate your custom teaching or reteach your system."},
    {9059, "'%s' teaching is not supported by module '%s (0x%08x)'."},
    {9060, "Startup is aborted. Checksum of the teaching file does not match with the project. Please check your teaching."},
    {9061, "Teaching plausibility check has failed for %u out of %u modules. Start up process is aborted. If warnings are ok then disable the 'IsAbortOnTeachingWarningsEnabled' parameter. Otherwise deactivate your custom teaching or reteach your system."},
    {9062, "Detection is aborted due to %u enabled movers."},
    {9063, "Detection on %u included tracks is aborted because there are not enough movers available. Total available are %u where %u are already on included tracks but %u are configured to be detected."},
    {9064, "Detection on %u included tracks is aborted because there are already too many included movers (%u) on track but only %u are configured to be detected."},
    {9065, "Could not initialize %s (Error = 0x%08X)."},
    {9066, "Aux task cannot be used to calculate the update of modules or movers but it has been used for %u module(s) and %u mover(s)."},
    {9067, "Part reset is not done. Activate part based handling on the Prcoessing Unit first in order to use it."},
    {9068, "Mover detection is aborted. No tracks are included in detection."},
    {9069, "Mover detection is aborted after %u cycles. %u movers are detected but %u are expected."},
    {9070, "Mover arrive is aborted. Track (0x%08x) is invalid - configure the track for arrive on the mover."},
    {9071, "Additional module(s) with a drive error have been detected."},
    {9072, "Mover '%s' (0x%08x) of '%s' (0x%08x) is lost at part '%s' (0x%08x) - %f mm. Please perform a new detection."},
    {9073, "The used task '%s' is not used by any mover or module. Ensure that the task is used by at least one mover or module."},
    {9074, "Different versions of %s (%s) and %s (%s) detected."},
    {9075, "%s: No parameter set is configured."},
    {9076, "%s: Failed to get parameter set with OQBID 0x%08x. Please make sure the object 0x%08x is a KYR Controller Parameter Set."},
    {9077, "%s: Failed to get Mover Controller interface with OQBID 0x%08x."},
    {15000, "DEBUG-MSG: '%s', '%f', '%f', '%f'"},
};

// Adding or removing an entry stops the build until kCatalogueSize is changed to match. The array
// takes its own length from the initializer, so without this check the two numbers could drift
// apart unnoticed, and code that relies on the constant would work with a wrong count.
static_assert(std::size(kCatalogue) == kCatalogueSize);

// Tells at compile time whether each id is greater than the one before it. Comparing neighbours is
// enough, since the order carries over from pair to pair. The test is strict, so a duplicate id is
// refused as well as a misplaced one; otherwise a search could find only one of two equal entries.
// Gaps are allowed: 9037 followed by 9039 passes, while 9039 followed by 9038 makes the answer
// false.
constexpr bool AscendingIds() {
  // Starts at 1 because each step looks back at entry i - 1; starting at 0 would read in front of
  // the table.
  for (size_t i = 1; i < std::size(kCatalogue); ++i)
    if (kCatalogue[i - 1].id >= kCatalogue[i].id) return false;
  return true;
}
// A misplaced entry thus breaks the build instead of making some ids impossible to find at run
// time.
static_assert(AscendingIds(), "CatalogueText searches the table by halves");

}  // namespace

// Gives a view of the table itself, not a copy. The array has static storage and is constant, so
// the span stays valid for the whole run of the program, and a caller can keep it but cannot alter
// entries through it. Walking it yields the entries by rising id.
std::span<const CatalogueEntry> MessageCatalogue() { return kCatalogue; }

// Answers the raw text with its placeholders still in it, or null for an id the table does not
// have, so a caller has to test the result before formatting with it. The pointer leads to a
// string literal: it stays valid until the program ends and must not be freed.
const char* CatalogueText(uint32_t id) {
  const auto* end = std::end(kCatalogue);
  // Finds the first entry whose id is not less than the one wanted, in about eight comparisons for
  // the whole table. The comparison takes an entry on the left and a bare id on the right, which
  // is how lower_bound calls it, so no dummy entry has to be made for the search. It must order
  // entries the same way as AscendingIds checks them; sorting the table by anything else would
  // break the search.
  const auto* it = std::lower_bound(std::begin(kCatalogue), end, id,
                                    [](const CatalogueEntry& e, uint32_t key) { return e.id < key; });
  // The search stops at the next higher entry when the id is absent, so the id has to be compared
  // again: 45 lands on 5000 and 9038 on 9039, and both answer null. An id above 15000 lands on the
  // end, where there is no entry to read, which is why the test against end comes first.
  return it != end && it->id == id ? it->text : nullptr;
}

// Makes a new table on every call and keeps no reference to it, so the caller decides how long it
// lives. Adding to or changing one table affects neither the constant catalogue nor a table built
// by another call. Building walks the whole catalogue, so for a single text CatalogueText is the
// cheaper way.
SharedPtr<MessageTextTable> BuildMessageTextTable() {
  SharedPtr<MessageTextTable> table = MakeShared<MessageTextTable>();
  // Insert makes the place for the id and the text is then stored through the node it hands back.
  // As the ids are distinct, no text replaces an earlier one. The literals outlive the table.
  for (const CatalogueEntry& entry : kCatalogue) table->Insert(entry.id).node->value = entry.text;
  return table;
}

// Builds the counterpart of the text table for events: for each message id, the event class, event
// id and severity to report it with. Both builders run over the same catalogue, so the two
// containers start out with the same set of keys, and an id found in one has its match in the
// other. As with the text table, each call makes a separate map that belongs to the caller.
SharedPtr<MessageEventMap> BuildMessageEventMap() {
  SharedPtr<MessageEventMap> map = MakeShared<MessageEventMap>();
  for (const CatalogueEntry& entry : kCatalogue) {
    // The event id equals the message id, so no translation between the two is needed: 5001 is
    // stored under key 5001 with event id 5001. The class is the same for all entries. The
    // severity is worked out from the id alone, not from the text, so choosing the number of a new
    // message also settles its severity. That is also how two messages with the same wording, such
    // as 5010 and 9010, can be graded separately.
    map->Insert(entry.id).node->value =
        MessageEventEntry{kMessageEventClass, entry.id, MessageSeverityOfId(entry.id)};
  }
  return map;
}

}  // namespace QbIoKyr
