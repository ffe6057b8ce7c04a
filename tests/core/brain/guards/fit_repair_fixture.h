#ifndef VESKAR_TESTS_CORE_BRAIN_GUARDS_FIT_REPAIR_FIXTURE_H_
#define VESKAR_TESTS_CORE_BRAIN_GUARDS_FIT_REPAIR_FIXTURE_H_

// Hulls, modules and variant families for the fit repair tests. Figures are raw (the
// validator adds +25% CPU and power grid to hulls, and cuts turret and launcher CPU by
// 25% and power grid by 10%, power-core CPU by 25%).
//
// Hulls (CPU / PG, high/mid/low/rig, turret/launcher hardpoints):
//   Rifter 587: 130 / 41 (162.5 / 51.25), 3/3/4/3, 3/2
//   Drake 24698: 500 / 830 (625 / 1037.5), 7/6/4/3, 0/6
//   Vexor 626: 300 / 700, 4/4/5/3, 3/0
//   Worm 17930: 160 / 40, 3/4/2/3, 0/2
//   Cruor 17926: 150 / 57, 4/3/4/3, 2/0
// Modules (CPU / PG):
//   low: Damage Control II 30/1, Damage Control I 25/1, 'Basic' Damage Control 15/1,
//     Civilian Damage Control 10/2 (all one per fit); Gyrostabilizer II 30/1; Small Armor
//     Repairer II 6/6, I 5/5; 200mm Steel Plates II 16/12; Ballistic Control System II
//     40/1; Power Diagnostic System II 22/0 (power core); Drone Damage Amplifier II 30/1,
//     Sentient Drone Damage Amplifier 20/1; Mod Five 5, Mod Six 6, Mod Twenty 20, Mod
//     Thirty 30 (CPU only).
//   mid: 1MN Afterburner II 15/11, 1MN Y-S8 Compact Afterburner 13/9, 10MN Afterburner
//     II 25/55; Warp Scrambler II 36/1, I 30/1, Initiated Compact 26/1, and the filtered
//     Heavy Warp Scrambler I, Dark Blood Warp Scrambler, Mizuro's Modified Warp Scrambler
//     (1/1 each); Stasis Webifier II 30/1, I 25/1, Fleeting Compact 20/1; Large Shield
//     Extender II 45/160, I 40/150, Large 'Sheriff' 35/135, Caldari Navy 30/100, and the
//     filtered Large Ancillary, Large C-Type, Mordu's Large (10/10 each) and Medium Shield
//     Extender II 20/20; Large Shield Extender Prototype (no CPU or PG at all);
//     Multispectrum Shield Hardener II 44/1, EM Shield Hardener II 44/1.
//   high: 200mm AutoCannon II 9/4 (projectile turret); Heavy Missile Launcher II 55/105,
//     I 50/100, 'Arbalest' 43/100 (launchers of one group), Rapid Heavy Missile Launcher I
//     50/80 (another group), Heavy Assault Missile Launcher II 50/113; Heavy Energy
//     Neutralizer II 40/2250, I 40/2000, Heavy 'Moat' 32/1800, Small Energy Neutralizer I
//     5/5; Small Tractor Beam I 20/7; Light Entropic Disintegrator II 10/10 (Precursor);
//     Small Vorton Projector II 10/10 (Vorton, not a weapon here); Light Neutron Blaster
//     II 18/9 (loads hybrid and advanced blaster charges), I 16/8 (hybrid charges only),
//     both of charge size 1.
//   rig: Medium Core Defense Field Extender I.
// Drones Hobgoblin II, Hammerhead II; charges EMP S, Scourge Heavy Missile, Antimatter
// Charge S and M (hybrid, sizes 1 and 2), Null S (advanced blaster, size 1); the ore
// Stable Veldspar and the skill Drones, which no fit holds.

#include <string_view>

namespace veskar::guards {

inline constexpr std::string_view kFitRepairShelf = R"sql(
INSERT INTO invCategories (categoryID, categoryName) VALUES
  (6, 'Ship'), (7, 'Module'), (8, 'Charge'), (16, 'Skill'), (18, 'Drone'), (25, 'Asteroid');
INSERT INTO invGroups (groupID, categoryID, groupName) VALUES
  (25, 6, 'Frigate'), (26, 6, 'Cruiser'), (419, 6, 'Combat Battlecruiser'),
  (60, 7, 'Damage Control'), (59, 7, 'Gyrostabilizer'), (62, 7, 'Armor Repair Unit'),
  (329, 7, 'Armor Plate'), (367, 7, 'Ballistic Control system'),
  (766, 7, 'Power Manager'), (645, 7, 'Drone Damage Modules'), (1000, 7, 'Test Low'),
  (46, 7, 'Propulsion Module'), (52, 7, 'Warp Scrambler'), (65, 7, 'Stasis Web'),
  (38, 7, 'Shield Extender'), (77, 7, 'Shield Hardener'), (55, 7, 'Projectile Weapon'),
  (510, 7, 'Missile Launcher Heavy'), (1245, 7, 'Missile Launcher Rapid Heavy'),
  (771, 7, 'Missile Launcher Heavy Assault'), (71, 7, 'Energy Neutralizer'),
  (650, 7, 'Tractor Beam'), (1986, 7, 'Precursor Weapon'), (4060, 7, 'Vorton Projector'),
  (774, 7, 'Rig Shield'), (100, 18, 'Combat Drone'), (83, 8, 'Projectile Ammo'),
  (385, 8, 'Heavy Missile'), (462, 25, 'Veldspar'), (275, 16, 'Drones'),
  (74, 7, 'Hybrid Weapon'), (85, 8, 'Hybrid Charge'), (377, 8, 'Advanced Blaster Charge');
INSERT INTO invTypes (typeID, groupID, typeName, published) VALUES
  (587, 25, 'Rifter', 1), (24698, 419, 'Drake', 1), (626, 26, 'Vexor', 1),
  (17930, 25, 'Worm', 1), (17926, 25, 'Cruor', 1),
  (2048, 60, 'Damage Control II', 1), (2046, 60, 'Damage Control I', 1),
  (521, 60, '''Basic'' Damage Control', 1), (30839, 60, 'Civilian Damage Control', 1),
  (519, 59, 'Gyrostabilizer II', 1), (1183, 62, 'Small Armor Repairer II', 1),
  (523, 62, 'Small Armor Repairer I', 1), (20347, 329, '200mm Steel Plates II', 1),
  (22291, 367, 'Ballistic Control System II', 1), (1541, 766, 'Power Diagnostic System II', 1),
  (4405, 645, 'Drone Damage Amplifier II', 1),
  (33848, 645, 'Sentient Drone Damage Amplifier', 1),
  (50005, 1000, 'Mod Five', 1), (50006, 1000, 'Mod Six', 1), (50020, 1000, 'Mod Twenty', 1),
  (50030, 1000, 'Mod Thirty', 1),
  (438, 46, '1MN Afterburner II', 1), (6001, 46, '1MN Y-S8 Compact Afterburner', 1),
  (12058, 46, '10MN Afterburner II', 1),
  (448, 52, 'Warp Scrambler II', 1), (447, 52, 'Warp Scrambler I', 1),
  (5445, 52, 'Initiated Compact Warp Scrambler', 1), (40000, 52, 'Heavy Warp Scrambler I', 1),
  (40001, 52, 'Dark Blood Warp Scrambler', 1),
  (40002, 52, 'Mizuro''s Modified Warp Scrambler', 1),
  (527, 65, 'Stasis Webifier II', 1), (526, 65, 'Stasis Webifier I', 1),
  (4027, 65, 'Fleeting Compact Stasis Webifier', 1),
  (3841, 38, 'Large Shield Extender II', 1), (3831, 38, 'Large Shield Extender I', 1),
  (8529, 38, 'Large ''Sheriff'' Shield Extender', 1),
  (31930, 38, 'Caldari Navy Large Shield Extender', 1),
  (40003, 38, 'Large Ancillary Shield Extender', 1),
  (40004, 38, 'Large C-Type Shield Extender', 1),
  (40005, 38, 'Mordu''s Large Shield Extender', 1),
  (3829, 38, 'Medium Shield Extender II', 1),
  (40006, 38, 'Large Shield Extender Prototype', 1),
  (2281, 77, 'Multispectrum Shield Hardener II', 1), (2301, 77, 'EM Shield Hardener II', 1),
  (2889, 55, '200mm AutoCannon II', 1),
  (2410, 510, 'Heavy Missile Launcher II', 1), (501, 510, 'Heavy Missile Launcher I', 1),
  (16519, 510, '''Arbalest'' Heavy Missile Launcher', 1),
  (33440, 1245, 'Rapid Heavy Missile Launcher I', 1),
  (25715, 771, 'Heavy Assault Missile Launcher II', 1),
  (12271, 71, 'Heavy Energy Neutralizer II', 1), (12269, 71, 'Heavy Energy Neutralizer I', 1),
  (40010, 71, 'Heavy ''Moat'' Energy Neutralizer', 1),
  (40011, 71, 'Small Energy Neutralizer I', 1),
  (24348, 650, 'Small Tractor Beam I', 1),
  (47914, 1986, 'Light Entropic Disintegrator II', 1),
  (40012, 4060, 'Small Vorton Projector II', 1),
  (31790, 774, 'Medium Core Defense Field Extender I', 1),
  (2456, 100, 'Hobgoblin II', 1), (2185, 100, 'Hammerhead II', 1),
  (185, 83, 'EMP S', 1), (209, 385, 'Scourge Heavy Missile', 1),
  (17470, 462, 'Stable Veldspar', 1), (3436, 275, 'Drones', 1),
  (3178, 74, 'Light Neutron Blaster II', 1), (564, 74, 'Light Neutron Blaster I', 1),
  (222, 85, 'Antimatter Charge S', 1), (230, 85, 'Antimatter Charge M', 1),
  (12614, 377, 'Null S', 1);
INSERT INTO dgmTypeEffects (typeID, effectID) VALUES
  (2048, 11), (2046, 11), (521, 11), (30839, 11), (519, 11), (1183, 11), (523, 11),
  (20347, 11), (22291, 11), (1541, 11), (4405, 11), (33848, 11),
  (50005, 11), (50006, 11), (50020, 11), (50030, 11),
  (438, 13), (6001, 13), (12058, 13), (448, 13), (447, 13), (5445, 13), (40000, 13),
  (40001, 13), (40002, 13), (527, 13), (526, 13), (4027, 13), (3841, 13), (3831, 13),
  (8529, 13), (31930, 13), (40003, 13), (40004, 13), (40005, 13), (3829, 13), (40006, 13),
  (2281, 13), (2301, 13),
  (2889, 12), (2889, 42), (2410, 12), (2410, 40), (501, 12), (501, 40), (16519, 12),
  (16519, 40), (33440, 12), (33440, 40), (25715, 12), (25715, 40), (12271, 12), (12269, 12),
  (40010, 12), (40011, 12), (24348, 12), (47914, 12), (47914, 42), (40012, 12),
  (31790, 2663), (3178, 12), (3178, 42), (564, 12), (564, 42);
INSERT INTO dgmTypeAttributes (typeID, attributeID, valueInt, valueFloat) VALUES
  (587, 48, NULL, 130.0), (587, 11, NULL, 41.0), (587, 14, 3, NULL), (587, 13, 3, NULL),
  (587, 12, 4, NULL), (587, 1137, 3, NULL), (587, 102, 3, NULL), (587, 101, 2, NULL),
  (24698, 48, NULL, 500.0), (24698, 11, NULL, 830.0), (24698, 14, 7, NULL),
  (24698, 13, 6, NULL), (24698, 12, 4, NULL), (24698, 1137, 3, NULL), (24698, 102, 0, NULL),
  (24698, 101, 6, NULL),
  (626, 48, NULL, 300.0), (626, 11, NULL, 700.0), (626, 14, 4, NULL), (626, 13, 4, NULL),
  (626, 12, 5, NULL), (626, 1137, 3, NULL), (626, 102, 3, NULL), (626, 101, 0, NULL),
  (17930, 48, NULL, 160.0), (17930, 11, NULL, 40.0), (17930, 14, 3, NULL),
  (17930, 13, 4, NULL), (17930, 12, 2, NULL), (17930, 1137, 3, NULL), (17930, 102, 0, NULL),
  (17930, 101, 2, NULL),
  (17926, 48, NULL, 150.0), (17926, 11, NULL, 57.0), (17926, 14, 4, NULL),
  (17926, 13, 3, NULL), (17926, 12, 4, NULL), (17926, 1137, 3, NULL), (17926, 102, 2, NULL),
  (17926, 101, 0, NULL),
  (2048, 50, NULL, 30.0), (2048, 30, NULL, 1.0), (2048, 1544, 1, NULL),
  (2046, 50, NULL, 25.0), (2046, 30, NULL, 1.0), (2046, 1544, 1, NULL),
  (521, 50, NULL, 15.0), (521, 30, NULL, 1.0), (521, 1544, 1, NULL),
  (30839, 50, NULL, 10.0), (30839, 30, NULL, 2.0), (30839, 1544, 1, NULL),
  (519, 50, NULL, 30.0), (519, 30, NULL, 1.0),
  (1183, 50, NULL, 6.0), (1183, 30, NULL, 6.0), (523, 50, NULL, 5.0), (523, 30, NULL, 5.0),
  (20347, 50, NULL, 16.0), (20347, 30, NULL, 12.0),
  (22291, 50, NULL, 40.0), (22291, 30, NULL, 1.0),
  (1541, 50, NULL, 22.0), (1541, 30, NULL, 0.0),
  (4405, 50, NULL, 30.0), (4405, 30, NULL, 1.0), (33848, 50, NULL, 20.0), (33848, 30, NULL, 1.0),
  (50005, 50, NULL, 5.0), (50006, 50, NULL, 6.0), (50020, 50, NULL, 20.0),
  (50030, 50, NULL, 30.0),
  (438, 50, NULL, 15.0), (438, 30, NULL, 11.0), (6001, 50, NULL, 13.0), (6001, 30, NULL, 9.0),
  (12058, 50, NULL, 25.0), (12058, 30, NULL, 55.0),
  (448, 50, NULL, 36.0), (448, 30, NULL, 1.0), (447, 50, NULL, 30.0), (447, 30, NULL, 1.0),
  (5445, 50, NULL, 26.0), (5445, 30, NULL, 1.0), (40000, 50, NULL, 1.0), (40000, 30, NULL, 1.0),
  (40001, 50, NULL, 1.0), (40001, 30, NULL, 1.0), (40002, 50, NULL, 1.0), (40002, 30, NULL, 1.0),
  (527, 50, NULL, 30.0), (527, 30, NULL, 1.0), (526, 50, NULL, 25.0), (526, 30, NULL, 1.0),
  (4027, 50, NULL, 20.0), (4027, 30, NULL, 1.0),
  (3841, 50, NULL, 45.0), (3841, 30, NULL, 160.0), (3831, 50, NULL, 40.0), (3831, 30, NULL, 150.0),
  (8529, 50, NULL, 35.0), (8529, 30, NULL, 135.0), (31930, 50, NULL, 30.0),
  (31930, 30, NULL, 100.0), (40003, 50, NULL, 10.0), (40003, 30, NULL, 10.0),
  (40004, 50, NULL, 10.0), (40004, 30, NULL, 10.0), (40005, 50, NULL, 10.0),
  (40005, 30, NULL, 10.0), (3829, 50, NULL, 20.0), (3829, 30, NULL, 20.0),
  (2281, 50, NULL, 44.0), (2281, 30, NULL, 1.0), (2301, 50, NULL, 44.0), (2301, 30, NULL, 1.0),
  (2889, 50, NULL, 9.0), (2889, 30, NULL, 4.0),
  (2410, 50, NULL, 55.0), (2410, 30, NULL, 105.0), (501, 50, NULL, 50.0), (501, 30, NULL, 100.0),
  (16519, 50, NULL, 43.0), (16519, 30, NULL, 100.0), (33440, 50, NULL, 50.0),
  (33440, 30, NULL, 80.0), (25715, 50, NULL, 50.0), (25715, 30, NULL, 113.0),
  (12271, 50, NULL, 40.0), (12271, 30, NULL, 2250.0), (12269, 50, NULL, 40.0),
  (12269, 30, NULL, 2000.0), (40010, 50, NULL, 32.0), (40010, 30, NULL, 1800.0),
  (40011, 50, NULL, 5.0), (40011, 30, NULL, 5.0),
  (24348, 50, NULL, 20.0), (24348, 30, NULL, 7.0),
  (47914, 50, NULL, 10.0), (47914, 30, NULL, 10.0), (40012, 50, NULL, 10.0),
  (40012, 30, NULL, 10.0),
  (3178, 50, NULL, 18.0), (3178, 30, NULL, 9.0), (3178, 604, NULL, 85.0),
  (3178, 605, NULL, 377.0), (3178, 128, NULL, 1.0),
  (564, 50, NULL, 16.0), (564, 30, NULL, 8.0), (564, 604, NULL, 85.0), (564, 128, NULL, 1.0),
  (222, 128, NULL, 1.0), (230, 128, NULL, 2.0), (12614, 128, NULL, 1.0);
)sql";

}  // namespace veskar::guards

#endif  // VESKAR_TESTS_CORE_BRAIN_GUARDS_FIT_REPAIR_FIXTURE_H_
