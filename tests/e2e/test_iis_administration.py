"""The IIS statements run by the real engine on IIS 10 as a prefix of its own pretends it: INetStp
says 10.0 and the administration manager's class is the tests' stand-in over an XML
configuration file (tests/fixtures/iisconfig). The engine writes its own two wrapper libraries
into its support folder, and "Create IIS Site", "Create Virtual Folder", "Control IIS Site" and
"Set IIS Property" are checked in that file; the support folder is gone after the run, so the
libraries were let go before it was removed."""

import os
import shutil
import unittest
import xml.etree.ElementTree as ElementTree

import zovtest
from stmtcheck import PASSED, CheckScript
from zovtest import ZOV_BIN, ZovTestCase, reg_add, wine_path

PREFIX = zovtest.OwnPrefix("wineprefix-iis")
MANAGER_CLASS = "HKLM\\Software\\Classes\\CLSID\\{2B72133B-3F5B-4602-8952-803546CE3344}\\InprocServer32"
# The configuration every run starts from (tests/fixtures/iisconfig).
START = os.path.join(ZOV_BIN, "zovtest_applicationHost.config")


def setUpModule():
    PREFIX.enter()
    for value in ("MajorVersion", "MinorVersion"):
        reg_add("HKLM\\SOFTWARE\\Microsoft\\INetStp", value, 10 if value == "MajorVersion" else 0, "REG_DWORD",
                view="64")
    reg_add(MANAGER_CLASS, "", wine_path(os.path.join(ZOV_BIN, "zovtest_iisconfig.dll")))
    reg_add(MANAGER_CLASS, "ThreadingModel", "Both")


def tearDownModule():
    PREFIX.leave()


class IisAdministrationTest(ZovTestCase):
    def run_script(self, c, name):
        config = os.path.join(self.tmp, "applicationHost.config")
        shutil.copyfile(START, config)
        exe = self.build(c.finish(), name=name, folder=name)
        code = self.run_engine(exe, ["/s"], env={"ZOVTEST_IIS_CONFIG": wine_path(config)})
        self.assertEqual(code, PASSED, c.explain(code))
        self.assertEqual([n for n in os.listdir(self.temp) if n.lower().startswith("zov")], [],
                         "the support folder was removed")
        return ElementTree.parse(config).getroot()

    def test_sites_folders_state_and_properties_reach_the_configuration(self):
        c = CheckScript("IIS 10")
        c.add("Set Variable", "WEB", "C:\\shop")
        c.add("Create IIS Site", "Shop", "", "", "shop.example", "8080", "", "120", "TRUE", "TRUE", "FALSE", "FALSE",
              "FALSE", "FALSE", "50", "1")
        c.add("Get IIS Site Index", "Shop", "$INDEX$")
        c.expect("$INDEX$", "2", "the new site has the lowest free number")
        c.add("Create Virtual Folder", "", "$WEB$", "FALSE", "TRUE", "FALSE", "FALSE", "TRUE", "FALSE", "2|ShopPool",
              "1|3", "TRUE", "index.htm", "", "TRUE", "FALSE", "FALSE", ".webp=image/webp", "$INDEX$")
        c.add("Create Virtual Folder", "images", "$WEB$\\images", "FALSE", "TRUE", "FALSE", "TRUE", "TRUE", "FALSE",
              "0", "0", "FALSE", "", "", "TRUE", "FALSE", "FALSE", "", "$INDEX$")
        c.add("Control IIS Site", "1", "1")
        c.add("Set IIS Property", "TRUE", "", "$INDEX$", "", "limits/maxConnections", "75")
        c.add("Set IIS Property", "FALSE", "", "$INDEX$|TRUE", "images", "system.webServer/directoryBrowse/enabled",
              "false")
        c.add("Get IIS Property", "FALSE", "", "$INDEX$", "images", "physicalPath", "PATH")
        c.expect("$PATH$", "C:\\shop\\images", "the folder's physical path")
        c.add("Get IIS Site List", "SITES")
        c.expect_contains("$SITES$", "Default Web Site", "the first site")
        c.expect_contains("$SITES$", "Shop", "the new site")
        c.add("IIS Anonymous User", "ANON")
        c.expect("$ANON$", "IUSR", "the web server's account")
        root = self.run_script(c, "iis10")

        sites = root.find("system.applicationHost/sites")
        default = sites.find("site[@id='1']")
        self.assertEqual(default.get("state"), "3", "Control IIS Site stopped the default site")
        shop = sites.find("site[@id='2']")
        self.assertEqual(shop.get("name"), "Shop")
        self.assertEqual(shop.find("bindings/binding").get("bindingInformation"), "*:8080:shop.example")
        self.assertEqual(shop.find("limits").get("connectionTimeout"), "00:02:00")
        self.assertEqual(shop.find("limits").get("maxConnections"), "75", "Set IIS Property on the site")
        self.assertEqual(shop.find("logFile").get("enabled"), "true")
        application = shop.find("application[@path='/']")
        self.assertEqual(application.get("applicationPool"), "ShopPool")
        self.assertEqual(application.find("virtualDirectory[@path='/']").get("physicalPath"), "C:\\shop")
        self.assertEqual(application.find("virtualDirectory[@path='/images']").get("physicalPath"),
                         "C:\\shop\\images")
        pool = root.find("system.applicationHost/applicationPools/add[@name='ShopPool']")
        self.assertEqual(pool.get("managedRuntimeVersion"), "v4.0", "ASP.NET version 3 is 4.0")
        images = root.find("location[@path='Shop/images']/system.webServer")
        self.assertEqual(images.find("directoryBrowse").get("enabled"), "false", "Set IIS Property, extended")
        self.assertEqual(images.find("httpLogging").get("dontLog"), "false")
        shop_root = root.find("location[@path='Shop']/system.webServer")
        self.assertEqual(shop_root.find("staticContent/mimeMap").get("mimeType"), "image/webp")
        self.assertEqual(shop_root.find("defaultDocument/files/add").get("value"), "index.htm")
        self.assertEqual(shop_root.find("handlers").get("accessPolicy"), "Read,Script")

    def test_deleting_removes_the_folder_and_the_site(self):
        c = CheckScript("IIS 10 delete")
        c.add("Create IIS Site", "Old", "7", "", "", "81", "", "0", "", "", "", "", "", "", "0", "0")
        c.add("Create Virtual Folder", "", "C:\\old", "", "TRUE", "", "", "", "", "0", "0", "", "", "", "", "", "",
              "", "7")
        c.add("Create Virtual Folder", "stale", "C:\\old\\stale", "", "TRUE", "", "", "", "", "0", "0", "", "", "",
              "", "", "", "", "7")
        c.add("Delete Virtual Folder", "7", "stale")
        c.add("Get IIS Property", "FALSE", "", "7", "stale", "physicalPath", "GONE")
        c.expect("$GONE$", "", "no such folder any more")
        c.add("Delete IIS Site", "7")
        c.add("Get IIS Site Index", "Old", "INDEX")
        c.expect("$INDEX$", "0", "no such site any more")
        root = self.run_script(c, "iisdelete")
        self.assertIsNone(root.find("system.applicationHost/sites/site[@id='7']"))
        self.assertIsNotNone(root.find("system.applicationHost/sites/site[@id='1']"))


if __name__ == "__main__":
    unittest.main()
