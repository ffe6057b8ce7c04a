#ifndef VESKAR_TESTS_SUPPORT_FIT_SHELF_H_
#define VESKAR_TESTS_SUPPORT_FIT_SHELF_H_

// Rows copied from the game's static-data export, for tests that validate real fits
// over a small file: eight hulls (Rifter, Drake, Vexor, Gila, Worm, Daredevil, Cruor,
// Ashimmu) and the modules, drones and charges of the tests' fits, with the fitting
// attributes the validator reads (slots, CPU, power grid, calibration, rig size,
// one-per-group limits) and the slot and hardpoint effects. Drones and charges carry
// none of those attributes, so a validator with a client asks the game API for a
// drone's: point the client at a fake or a dead port. Figures are the game's, so reports read as they do
// against the whole file: the Rifter has CPU 162.5 tf and power grid 51.2 MW with the
// validator's skills, 400 calibration, 3 high, 3 mid, 4 low and 3 rig slots.

#include <string_view>

// Use with SDEFixture:  testing::SDEFixture db(testing::kFitShelf);

namespace veskar::testing {

inline constexpr std::string_view kFitShelf = R"sql(
INSERT INTO invCategories (categoryID, categoryName) VALUES
  (6, 'Ship'), (7, 'Module'), (8, 'Charge'), (18, 'Drone');
INSERT INTO invGroups (groupID, categoryID, groupName) VALUES
  (25, 6, 'Frigate'), (26, 6, 'Cruiser'), (38, 7, 'Shield Extender'),
  (46, 7, 'Propulsion Module'), (52, 7, 'Warp Scrambler'), (55, 7, 'Projectile Weapon'),
  (59, 7, 'Gyrostabilizer'), (60, 7, 'Damage Control'), (61, 7, 'Capacitor Battery'),
  (62, 7, 'Armor Repair Unit'), (65, 7, 'Stasis Web'), (68, 7, 'Energy Nosferatu'),
  (71, 7, 'Energy Neutralizer'), (74, 7, 'Hybrid Weapon'), (77, 7, 'Shield Hardener'),
  (83, 8, 'Projectile Ammo'), (100, 18, 'Combat Drone'), (302, 7, 'Magnetic Field Stabilizer'),
  (329, 7, 'Armor Plate'), (367, 7, 'Ballistic Control system'),
  (377, 8, 'Advanced Blaster Charge'), (385, 8, 'Heavy Missile'), (387, 8, 'Rocket'),
  (419, 6, 'Combat Battlecruiser'), (507, 7, 'Missile Launcher Rocket'),
  (510, 7, 'Missile Launcher Heavy'), (645, 7, 'Drone Damage Modules'), (650, 7, 'Tractor Beam'),
  (766, 7, 'Power Diagnostic System'), (773, 7, 'Rig Armor'), (774, 7, 'Rig Shield'),
  (776, 7, 'Rig Hybrid Weapon'), (777, 7, 'Rig Projectile Weapon');
INSERT INTO invTypes (typeID, groupID, typeName, published) VALUES
  (185, 83, 'EMP S', 1), (209, 385, 'Scourge Heavy Missile', 1), (266, 387, 'Scourge Rocket', 1),
  (380, 38, 'Small Shield Extender II', 1), (438, 46, '1MN Afterburner II', 1),
  (447, 52, 'Warp Scrambler I', 1), (448, 52, 'Warp Scrambler II', 1),
  (486, 55, '200mm AutoCannon I', 1), (501, 510, 'Heavy Missile Launcher I', 1),
  (519, 59, 'Gyrostabilizer II', 1), (520, 59, 'Gyrostabilizer I', 1),
  (521, 60, '''Basic'' Damage Control', 1), (523, 62, 'Small Armor Repairer I', 1),
  (526, 65, 'Stasis Webifier I', 1), (527, 65, 'Stasis Webifier II', 1), (587, 25, 'Rifter', 1),
  (626, 26, 'Vexor', 1), (1183, 62, 'Small Armor Repairer II', 1),
  (1541, 766, 'Power Diagnostic System II', 1), (2046, 60, 'Damage Control I', 1),
  (2048, 60, 'Damage Control II', 1), (2185, 100, 'Hammerhead II', 1),
  (2281, 77, 'Multispectrum Shield Hardener II', 1), (2301, 77, 'EM Shield Hardener II', 1),
  (2410, 510, 'Heavy Missile Launcher II', 1), (2456, 100, 'Hobgoblin II', 1),
  (2889, 55, '200mm AutoCannon II', 1), (3178, 74, 'Light Neutron Blaster II', 1),
  (3841, 38, 'Large Shield Extender II', 1), (4027, 65, 'Fleeting Compact Stasis Webifier', 1),
  (4405, 645, 'Drone Damage Amplifier II', 1),
  (4787, 61, 'Small Compact Pb-Acid Cap Battery', 1),
  (5445, 52, 'Initiated Compact Warp Scrambler', 1),
  (6001, 46, '1MN Y-S8 Compact Afterburner', 1), (10190, 302, 'Magnetic Field Stabilizer II', 1),
  (10631, 507, 'Rocket Launcher II', 1), (12058, 46, '10MN Afterburner II', 1),
  (12271, 71, 'Heavy Energy Neutralizer II', 1), (12612, 377, 'Void S', 1),
  (13001, 68, 'Small Energy Nosferatu II', 1), (13003, 71, 'Small Energy Neutralizer II', 1),
  (17715, 26, 'Gila', 1), (17922, 26, 'Ashimmu', 1), (17926, 25, 'Cruor', 1),
  (17928, 25, 'Daredevil', 1), (17930, 25, 'Worm', 1), (20347, 329, '200mm Steel Plates II', 1),
  (22291, 367, 'Ballistic Control System II', 1), (24348, 650, 'Small Tractor Beam I', 1),
  (24698, 419, 'Drake', 1), (30839, 60, 'Civilian Damage Control', 1),
  (30987, 773, 'Small Trimark Armor Pump I', 1), (31045, 773, 'Small Auxiliary Nano Pump I', 1),
  (31526, 776, 'Small Hybrid Burst Aerator I', 1),
  (31538, 776, 'Small Hybrid Collision Accelerator I', 1),
  (31668, 777, 'Small Projectile Burst Aerator I', 1),
  (31680, 777, 'Small Projectile Collision Accelerator I', 1),
  (31788, 774, 'Small Core Defense Field Extender I', 1),
  (31790, 774, 'Medium Core Defense Field Extender I', 1);
INSERT INTO dgmTypeAttributes (typeID, attributeID, valueInt, valueFloat) VALUES
  (380, 30, NULL, 3.0), (380, 50, NULL, 23.0), (438, 30, NULL, 11.0), (438, 50, NULL, 15.0),
  (447, 30, NULL, 1.0), (447, 50, NULL, 30.0), (448, 30, NULL, 1.0), (448, 50, NULL, 36.0),
  (486, 30, NULL, 4.0), (486, 50, NULL, 9.0), (501, 30, NULL, 100.0), (501, 50, NULL, 50.0),
  (519, 30, NULL, 1.0), (519, 50, NULL, 30.0), (520, 30, NULL, 1.0), (520, 50, NULL, 27.0),
  (521, 30, NULL, 1.0), (521, 50, NULL, 15.0), (521, 1544, NULL, 1.0), (523, 30, NULL, 5.0),
  (523, 50, NULL, 5.0), (526, 30, NULL, 1.0), (526, 50, NULL, 25.0), (527, 30, NULL, 1.0),
  (527, 50, NULL, 30.0), (587, 11, NULL, 41.0), (587, 12, NULL, 4.0), (587, 13, NULL, 3.0),
  (587, 14, NULL, 3.0), (587, 48, NULL, 130.0), (587, 101, NULL, 2.0), (587, 102, NULL, 3.0),
  (587, 1132, NULL, 400.0), (587, 1137, NULL, 3.0), (587, 1547, NULL, 1.0),
  (626, 11, NULL, 700.0), (626, 12, NULL, 5.0), (626, 13, NULL, 4.0), (626, 14, NULL, 4.0),
  (626, 48, NULL, 300.0), (626, 101, NULL, 0.0), (626, 102, NULL, 4.0), (626, 1132, NULL, 400.0),
  (626, 1137, NULL, 3.0), (626, 1547, NULL, 2.0), (1183, 30, NULL, 6.0), (1183, 50, NULL, 6.0),
  (1541, 30, NULL, 0.0), (1541, 50, NULL, 22.0), (2046, 30, NULL, 1.0), (2046, 50, NULL, 25.0),
  (2046, 1544, NULL, 1.0), (2048, 30, NULL, 1.0), (2048, 50, NULL, 30.0),
  (2048, 1544, NULL, 1.0), (2281, 30, NULL, 1.0), (2281, 50, NULL, 44.0), (2301, 30, NULL, 1.0),
  (2301, 50, NULL, 44.0), (2410, 30, NULL, 105.0), (2410, 50, NULL, 55.0), (2889, 30, NULL, 4.0),
  (2889, 50, NULL, 9.0), (3178, 30, NULL, 9.0), (3178, 50, NULL, 18.0), (3841, 30, NULL, 160.0),
  (3841, 50, NULL, 45.0), (4027, 30, NULL, 1.0), (4027, 50, NULL, 20.0), (4405, 30, NULL, 1.0),
  (4405, 50, NULL, 30.0), (4787, 30, NULL, 6.0), (4787, 50, NULL, 16.0), (5445, 30, NULL, 1.0),
  (5445, 50, NULL, 26.0), (6001, 30, NULL, 9.0), (6001, 50, NULL, 13.0), (10190, 30, NULL, 1.0),
  (10190, 50, NULL, 30.0), (10631, 30, NULL, 4.0), (10631, 50, NULL, 17.0),
  (12058, 30, NULL, 55.0), (12058, 50, NULL, 25.0), (12271, 30, NULL, 2250.0),
  (12271, 50, NULL, 40.0), (13001, 30, NULL, 10.0), (13001, 50, NULL, 15.0),
  (13003, 30, NULL, 10.0), (13003, 50, NULL, 10.0), (17715, 11, NULL, 670.0),
  (17715, 12, NULL, 3.0), (17715, 13, NULL, 6.0), (17715, 14, NULL, 5.0),
  (17715, 48, NULL, 380.0), (17715, 101, NULL, 4.0), (17715, 102, NULL, 0.0),
  (17715, 1132, NULL, 350.0), (17715, 1137, NULL, 3.0), (17715, 1547, NULL, 2.0),
  (17922, 11, NULL, 1300.0), (17922, 12, NULL, 6.0), (17922, 13, NULL, 4.0),
  (17922, 14, NULL, 5.0), (17922, 48, NULL, 350.0), (17922, 101, NULL, 0.0),
  (17922, 102, NULL, 3.0), (17922, 1132, NULL, 350.0), (17922, 1137, NULL, 3.0),
  (17922, 1547, NULL, 2.0), (17926, 11, NULL, 57.0), (17926, 12, NULL, 4.0),
  (17926, 13, NULL, 3.0), (17926, 14, NULL, 4.0), (17926, 48, NULL, 150.0),
  (17926, 101, NULL, 0.0), (17926, 102, NULL, 2.0), (17926, 1132, NULL, 350.0),
  (17926, 1137, NULL, 3.0), (17926, 1547, NULL, 1.0), (17928, 11, NULL, 35.0),
  (17928, 12, NULL, 4.0), (17928, 13, NULL, 3.0), (17928, 14, NULL, 3.0),
  (17928, 48, NULL, 145.0), (17928, 101, NULL, 0.0), (17928, 102, NULL, 2.0),
  (17928, 1132, NULL, 350.0), (17928, 1137, NULL, 3.0), (17928, 1547, NULL, 1.0),
  (17930, 11, NULL, 40.0), (17930, 12, NULL, 2.0), (17930, 13, NULL, 4.0),
  (17930, 14, NULL, 3.0), (17930, 48, NULL, 160.0), (17930, 101, NULL, 3.0),
  (17930, 102, NULL, 0.0), (17930, 1132, NULL, 350.0), (17930, 1137, NULL, 3.0),
  (17930, 1547, NULL, 1.0), (20347, 30, NULL, 12.0), (20347, 50, NULL, 16.0),
  (22291, 30, NULL, 1.0), (22291, 50, NULL, 40.0), (24348, 30, NULL, 7.0),
  (24348, 50, NULL, 20.0), (24698, 11, NULL, 830.0), (24698, 12, NULL, 4.0),
  (24698, 13, NULL, 6.0), (24698, 14, NULL, 7.0), (24698, 48, NULL, 500.0),
  (24698, 101, NULL, 6.0), (24698, 102, NULL, 0.0), (24698, 1132, NULL, 400.0),
  (24698, 1137, NULL, 3.0), (24698, 1547, NULL, 2.0), (30839, 30, NULL, 2.0),
  (30839, 50, NULL, 10.0), (30839, 1544, NULL, 1.0), (30987, 1153, NULL, 50.0),
  (30987, 1547, NULL, 1.0), (31045, 1153, NULL, 100.0), (31045, 1547, NULL, 1.0),
  (31526, 1153, NULL, 200.0), (31526, 1547, NULL, 1.0), (31538, 1153, NULL, 200.0),
  (31538, 1547, NULL, 1.0), (31668, 1153, NULL, 200.0), (31668, 1547, NULL, 1.0),
  (31680, 1153, NULL, 200.0), (31680, 1547, NULL, 1.0), (31788, 1153, NULL, 50.0),
  (31788, 1547, NULL, 1.0), (31790, 1153, NULL, 50.0), (31790, 1547, NULL, 2.0);
INSERT INTO dgmTypeEffects (typeID, effectID) VALUES
  (380, 13), (438, 13), (447, 13), (448, 13), (486, 12), (486, 42), (501, 12), (501, 40),
  (519, 11), (520, 11), (521, 11), (523, 11), (526, 13), (527, 13), (1183, 11), (1541, 11),
  (2046, 11), (2048, 11), (2281, 13), (2301, 13), (2410, 12), (2410, 40), (2889, 12), (2889, 42),
  (3178, 12), (3178, 42), (3841, 13), (4027, 13), (4405, 11), (4787, 13), (5445, 13), (6001, 13),
  (10190, 11), (10631, 12), (10631, 40), (12058, 13), (12271, 12), (13001, 12), (13003, 12),
  (20347, 11), (22291, 11), (24348, 12), (30839, 11), (30987, 2663), (31045, 2663),
  (31526, 2663), (31538, 2663), (31668, 2663), (31680, 2663), (31788, 2663), (31790, 2663);
)sql";

}  // namespace veskar::testing

#endif  // VESKAR_TESTS_SUPPORT_FIT_SHELF_H_
