################################################################################
#
# res-mgr-intf
#
################################################################################

# Built from the tree this external tree is part of (packaging/buildroot).
RES_MGR_INTF_VERSION = 1.1.0
RES_MGR_INTF_SITE = $(BR2_EXTERNAL_RES_MGR_INTF_PATH)/../..
RES_MGR_INTF_SITE_METHOD = local
# The tree's own build folders stay out of the copy.
RES_MGR_INTF_OVERRIDE_SRCDIR_RSYNC_EXCLUSIONS = --exclude /build
RES_MGR_INTF_LICENSE = Apache-2.0
RES_MGR_INTF_LICENSE_FILES = LICENSE
RES_MGR_INTF_INSTALL_STAGING = YES
RES_MGR_INTF_SUPPORTS_IN_SOURCE_BUILD = NO

# The board provides the platform libraries: the stand-ins are built to
# link against, and installed neither to staging nor to the target.
RES_MGR_INTF_CONF_OPTS = \
	-DRES_MGR_BUILD_TESTS=OFF \
	-DRES_MGR_BUILD_EXAMPLES=OFF \
	-DRES_MGR_BUILD_DOCS=OFF \
	-DRES_MGR_BUILD_BENCH=OFF \
	-DRES_MGR_BUILD_SIM=OFF \
	-DRES_MGR_ABI_CHECK=OFF

# The decoder for the build machine, beside the stand-ins it loads.
HOST_RES_MGR_INTF_CONF_OPTS = \
	-DRES_MGR_BUILD_TESTS=OFF \
	-DRES_MGR_BUILD_EXAMPLES=OFF \
	-DRES_MGR_BUILD_DOCS=OFF \
	-DRES_MGR_BUILD_BENCH=OFF \
	-DRES_MGR_BUILD_SIM=OFF \
	-DRES_MGR_ABI_CHECK=OFF \
	-DRES_MGR_INSTALL_HOST_PLATFORM=ON

$(eval $(cmake-package))
$(eval $(host-cmake-package))
