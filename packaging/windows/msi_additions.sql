-- What varnel.wxs cannot say to wixl, applied to the built package by msibuild, one query a line.
--
-- 1. A per-user installation goes to %LOCALAPPDATA%\Programs\Varnel, where Windows puts the
--    program files of a per-user installation, unless INSTALLDIR is given. Windows does it by itself
--    for ALLUSERS=2 with MSIINSTALLPERUSER=1; the action makes it so for ALLUSERS="" too.
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('PerUserInstallDir', 51, 'INSTALLDIR', '[LocalAppDataFolder]Programs\Varnel\')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('PerUserInstallDir', 'NOT ALLUSERS AND NOT INSTALLDIR', 950)
INSERT INTO `InstallUISequence` (`Action`, `Condition`, `Sequence`) VALUES ('PerUserInstallDir', 'NOT ALLUSERS AND NOT INSTALLDIR', 950)
--
-- 2. The PATH entry, in the feature PathEntry that ADDTOPATH=1 selects: the user's variable in a
--    per-user installation (ALLUSERS empty), the machine's in a per-machine one ("*"). "=-" sets the
--    variable at installation and takes back at removal what it set; "[~];" appends to the value.
CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)
INSERT INTO `Environment` (`Environment`, `Name`, `Value`, `Component_`) VALUES ('UserPath', '=-PATH', '[~];[INSTALLDIR]', 'UserPath')
INSERT INTO `Environment` (`Environment`, `Name`, `Value`, `Component_`) VALUES ('MachinePath', '=-*PATH', '[~];[INSTALLDIR]', 'MachinePath')
UPDATE `Component` SET `Condition` = 'NOT ALLUSERS' WHERE `Component` = 'UserPath'
UPDATE `Component` SET `Condition` = 'ALLUSERS' WHERE `Component` = 'MachinePath'
CREATE TABLE `Condition` (`Feature_` CHAR(38) NOT NULL, `Level` SHORT NOT NULL, `Condition` CHAR(255) PRIMARY KEY `Feature_`, `Level`)
INSERT INTO `Condition` (`Feature_`, `Level`, `Condition`) VALUES ('PathEntry', 1, 'ADDTOPATH = "1"')
INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)
INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)
