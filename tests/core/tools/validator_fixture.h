#ifndef VESKAR_TESTS_CORE_TOOLS_VALIDATOR_FIXTURE_H_
#define VESKAR_TESTS_CORE_TOOLS_VALIDATOR_FIXTURE_H_

// A small fleet and module shelf for the validator and fit-view tests, with a fake game
// API behind the tools' client (unknown names make the validator ask it).
//
// Hulls (attribute: value):
//   Testship 700 (frigate group 25): CPU 100 (125 with skills), PG 400 (500), slots
//     3 high / 2 mid / 2 low / 2 rig, 2 turret and 1 launcher hardpoints, calibration 200,
//     rig size 1.
//   Bigship 701 (cruiser group 26): CPU 1000, PG 10000, 8/8/8/3, 8 and 8 hardpoints,
//     calibration 400, rig size 2. Ten high slots on Tenship 704 (group 26).
//   Bareship 702 (group 25): no attributes at all.
//   Lockship 703 (group 26): CPU 1000, PG 100 (125), 3/3/3/3, 3 turrets, no launcher,
//     calibration 400, rig size 2.
// Modules (CPU, PG; group; slot effect; extras):
//   Test Autocannon I 800 (20, 100; projectile 55; high, turret)
//   Test Launcher I 801 (10, 2; light launcher 509; high, launcher)
//   Test Relay I 802 (10, 0; power relay 767; low)
//   Damage Control II 2048 (30, 1; 60; low; one per group)
//   Small Test Rig I 803 (0, 0; rig; calibration 150, size 1)
//   Medium Test Rig I 804 (0, 0; rig; calibration 50, size 2)
//   Test Subsystem 805 (0, 0; subsystem)
//   Test Smartbomb I 806 (20, 100; smart bomb 72; high)
//   Test Disintegrator I 807 (20, 100; Precursor 1986; high, turret; fits Lockship only)
//   Test Afterburner I 808 (20, 5; 46; mid), with an unpublished high-slot namesake 888
//   Cruiser Gadget I 809 (10, 0; CPU enhancer 285; low; fits cruisers only)
//   Test Vorton I 810 (20, 100; Vorton 4060; high, turret)
//   CPU Hog I 811 (100, 0; 38; mid)
//   Large 'Sheriff' Shield Extender 812 (40, 0; 38; mid)
//   Caldari Navy Ballistic Control System 813 (30, 0; 367; low)
//   Bare Module I 814 (no attributes at all; 46; mid)
//   Retired Cannon I 815 (20, 100; projectile 55; high), unpublished: the game removed it
// Ghostship 727 (group 25) is an unpublished hull.
// Not modules: Hobgoblin II 2456 (a drone with a CPU figure of 25, which must never
// count), EMP S 185 (a charge) and Tritanium 34 (a mineral, no attributes).
// A strategic cruiser, Modship 720 (group 963): CPU 100, PG 100, no slots or hardpoints
// of its own, 2 rigs, calibration 200, rig size 1, 5 subsystem slots (attribute 1367).
// Its subsystems (attribute 1380 = 720), each with the subsystem slot effect:
//   Modship Core 721 (958): +2 mid, +1 low, CPU +40
//   Modship Defensive 722 (954): +1 mid, +2 low
//   Modship Offensive 723 (956): +3 high, +2 turret, +1 launcher, CPU +60, PG +400
//   Modship Propulsion 724 (957): +1 mid
// and Otherhull Offensive 725 (956), the same for Otherhull 726 (963).

#include <string_view>

namespace veskar::tools {

inline constexpr std::string_view kValidatorShelf = R"sql(
INSERT INTO invCategories (categoryID, categoryName) VALUES
  (4, 'Material'), (6, 'Ship'), (7, 'Module'), (8, 'Charge'), (18, 'Drone'), (32, 'Subsystem');
INSERT INTO invGroups (groupID, categoryID, groupName) VALUES
  (25, 6, 'Frigate'), (26, 6, 'Cruiser'), (55, 7, 'Projectile Weapon'),
  (509, 7, 'Missile Launcher Light'), (767, 7, 'Capacitor Power Relay'),
  (60, 7, 'Damage Control'), (100, 18, 'Combat Drone'), (83, 8, 'Projectile Ammo'),
  (773, 7, 'Rig Armor'), (954, 32, 'Defensive Systems'), (72, 7, 'Smart Bomb'),
  (1986, 7, 'Precursor Weapon'), (4060, 7, 'Vorton Projector'), (46, 7, 'Propulsion Module'),
  (285, 7, 'CPU Enhancer'), (38, 7, 'Shield Extender'), (367, 7, 'Ballistic Control system'),
  (18, 4, 'Mineral'), (963, 6, 'Strategic Cruiser'), (956, 32, 'Offensive Systems'),
  (957, 32, 'Propulsion Systems'), (958, 32, 'Core Systems');
INSERT INTO invTypes (typeID, groupID, typeName, published) VALUES
  (700, 25, 'Testship', 1), (701, 26, 'Bigship', 1), (702, 25, 'Bareship', 1),
  (703, 26, 'Lockship', 1), (704, 26, 'Tenship', 1),
  (800, 55, 'Test Autocannon I', 1), (801, 509, 'Test Launcher I', 1),
  (802, 767, 'Test Relay I', 1), (2048, 60, 'Damage Control II', 1),
  (803, 773, 'Small Test Rig I', 1), (804, 773, 'Medium Test Rig I', 1),
  (805, 954, 'Test Subsystem', 1), (806, 72, 'Test Smartbomb I', 1),
  (807, 1986, 'Test Disintegrator I', 1), (808, 46, 'Test Afterburner I', 1),
  (888, 46, 'Test Afterburner I', 0), (809, 285, 'Cruiser Gadget I', 1),
  (810, 4060, 'Test Vorton I', 1), (811, 38, 'CPU Hog I', 1),
  (812, 38, 'Large ''Sheriff'' Shield Extender', 1),
  (813, 367, 'Caldari Navy Ballistic Control System', 1),
  (2456, 100, 'Hobgoblin II', 1), (185, 83, 'EMP S', 1), (34, 18, 'Tritanium', 1),
  (814, 46, 'Bare Module I', 1), (720, 963, 'Modship', 1), (721, 958, 'Modship Core', 1),
  (722, 954, 'Modship Defensive', 1), (723, 956, 'Modship Offensive', 1),
  (724, 957, 'Modship Propulsion', 1), (725, 956, 'Otherhull Offensive', 1),
  (726, 963, 'Otherhull', 1), (815, 55, 'Retired Cannon I', 0), (727, 25, 'Ghostship', 0);
INSERT INTO dgmTypeEffects (typeID, effectID) VALUES
  (800, 12), (800, 42), (801, 12), (801, 40), (802, 11), (2048, 11), (803, 2663), (804, 2663),
  (805, 3772), (806, 12), (807, 12), (807, 42), (808, 13), (888, 12), (809, 11), (810, 12),
  (810, 42), (811, 13), (812, 13), (813, 11), (814, 13), (721, 3772), (722, 3772), (723, 3772),
  (724, 3772), (725, 3772), (815, 12);
INSERT INTO dgmTypeAttributes (typeID, attributeID, valueInt, valueFloat) VALUES
  (700, 48, NULL, 100.0), (700, 11, NULL, 400.0), (700, 14, 3, NULL), (700, 13, 2, NULL),
  (700, 12, 2, NULL), (700, 1137, 2, NULL), (700, 102, 2, NULL), (700, 101, 1, NULL),
  (700, 1132, NULL, 200.0), (700, 1547, 1, NULL),
  (701, 48, NULL, 1000.0), (701, 11, NULL, 10000.0), (701, 14, 8, NULL), (701, 13, 8, NULL),
  (701, 12, 8, NULL), (701, 1137, 3, NULL), (701, 102, 8, NULL), (701, 101, 8, NULL),
  (701, 1132, NULL, 400.0), (701, 1547, 2, NULL),
  (704, 48, NULL, 1000.0), (704, 11, NULL, 10000.0), (704, 14, 10, NULL), (704, 13, 4, NULL),
  (704, 12, 4, NULL), (704, 1137, 3, NULL), (704, 1132, NULL, 400.0),
  (703, 48, NULL, 1000.0), (703, 11, NULL, 100.0), (703, 14, 3, NULL), (703, 13, 3, NULL),
  (703, 12, 3, NULL), (703, 1137, 3, NULL), (703, 102, 3, NULL), (703, 1132, NULL, 400.0),
  (703, 1547, 2, NULL),
  (800, 50, NULL, 20.0), (800, 30, NULL, 100.0), (815, 50, NULL, 20.0), (815, 30, NULL, 100.0),
  (801, 50, NULL, 10.0), (801, 30, NULL, 2.0),
  (802, 50, NULL, 10.0),
  (2048, 50, NULL, 30.0), (2048, 30, NULL, 1.0), (2048, 1544, 1, NULL),
  (803, 1153, NULL, 150.0), (803, 1547, 1, NULL),
  (804, 1153, NULL, 50.0), (804, 1547, 2, NULL),
  (805, 50, NULL, 0.0),
  (806, 50, NULL, 20.0), (806, 30, NULL, 100.0),
  (807, 50, NULL, 20.0), (807, 30, NULL, 100.0), (807, 1302, NULL, 703.0),
  (808, 50, NULL, 20.0), (808, 30, NULL, 5.0),
  (888, 50, NULL, 999.0),
  (809, 50, NULL, 10.0), (809, 1298, 26, NULL),
  (810, 50, NULL, 20.0), (810, 30, NULL, 100.0),
  (811, 50, NULL, 100.0),
  (812, 50, NULL, 40.0),
  (813, 50, NULL, 30.0),
  (2456, 50, NULL, 25.0), (185, 50, NULL, 1.0),
  (720, 48, NULL, 100.0), (720, 11, NULL, 100.0), (720, 14, NULL, 0.0), (720, 13, NULL, 0.0),
  (720, 12, NULL, 0.0), (720, 1137, NULL, 2.0), (720, 102, NULL, 0.0), (720, 101, NULL, 0.0),
  (720, 1132, NULL, 200.0), (720, 1547, 1, NULL), (720, 1367, NULL, 5.0),
  (726, 48, NULL, 100.0), (726, 11, NULL, 100.0), (726, 1137, NULL, 2.0), (726, 1367, NULL, 5.0),
  (721, 1375, NULL, 2.0), (721, 1376, NULL, 1.0), (721, 48, NULL, 40.0), (721, 1380, NULL, 720.0),
  (722, 1375, NULL, 1.0), (722, 1376, NULL, 2.0), (722, 1380, NULL, 720.0),
  (723, 1374, NULL, 3.0), (723, 1368, NULL, 2.0), (723, 1369, NULL, 1.0), (723, 48, NULL, 60.0),
  (723, 11, NULL, 400.0), (723, 1380, NULL, 720.0),
  (724, 1375, NULL, 1.0), (724, 1380, NULL, 720.0),
  (725, 1374, NULL, 3.0), (725, 1368, NULL, 2.0), (725, 1369, NULL, 1.0), (725, 48, NULL, 60.0),
  (725, 11, NULL, 400.0), (725, 1380, NULL, 726.0);
INSERT INTO invMetaGroups (metaGroupID, metaGroupName) VALUES
  (1, 'Tech I'), (2, 'Tech II'), (4, 'Faction'), (14, 'Tech III');
INSERT INTO invMetaTypes (typeID, metaGroupID) VALUES
  (2048, 2), (800, 1), (813, 4), (805, 14), (2456, 2);
)sql";

}  // namespace veskar::tools

#endif  // VESKAR_TESTS_CORE_TOOLS_VALIDATOR_FIXTURE_H_
