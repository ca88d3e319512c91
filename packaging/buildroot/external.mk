include $(sort $(wildcard $(BR2_EXTERNAL_RES_MGR_INTF_PATH)/package/*/*.mk))
